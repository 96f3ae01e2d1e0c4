// Settings sheet figures in the real window under Xvfb, each from real X input (XTest, through
// xinput.py) to the first frame that shows the result, and each split into its parts:
//   input     the X server has the events → the page has them (the menu event the native
//             accelerator sends for Ctrl+, — GTK takes that chord before the web view, so the
//             page sees no keydown —, a click, a keydown)
//   react     the page has them → the DOM holds the result (React's commit, or xterm's fit)
//   wait      → the next animation frame begins
//   paint     → that frame's rendering update is done (a task posted from the frame's callback)
// Figures: Ctrl+, to General; a section switch by a click (Notifications and Requirements ask the
// core as they show); a font size chosen with the keyboard in the Terminal section to the frame in
// which the live terminal shows it fitted, with settings_set's round trip; and, with 20 shell tabs,
// whether each tab visited later opens at the new size. For the floor of the machine: a key the
// page does nothing with or that changes one pixel, to the frame after it (with the sheet closed
// and open), and the shortcuts sheet, a dialog of the same kind.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { App } from "../../e2e/harness.mjs";
import { figures, load, median, ms } from "../figures.mjs";

// WebDriver's Control key (selenium-webdriver resolves only from e2e/).
const CONTROL = "\uE009";
const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const rounds = Number(process.env.BENCH_ROUNDS ?? 20);
const tabs = Number(process.env.BENCH_TABS ?? 20);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-bench-settings-"));
const repo = path.join(scratch, "alpha");
fs.mkdirSync(repo);
fs.mkdirSync(path.join(scratch, "ws"));
execFileSync("git", ["-C", repo, "init", "-q", "-b", "main"]);
execFileSync("git", ["-C", repo, "-c", "user.email=b@b", "-c", "user.name=b", "commit", "-q", "--allow-empty", "-m", "i"]);
process.env.PATH = `${fixtures}:${process.env.PATH}`;
process.env.WS_FAKE_DIR = path.join(scratch, "ws");


// The page's side of one measurement, installed once. `arm` starts watching before the input is
// sent: `receipt` names the event that marks the page having the input, `shown` the check that the
// DOM holds the result. Stamps are wall-clock milliseconds (timeOrigin + now), the clock xinput.py
// answers in. Pasted as a script: the page's policy refuses to evaluate strings.
const probe = `
  const now = () => performance.timeOrigin + performance.now();
  const checks = {
    section: (a) => document.querySelector('[data-settings-sheet] [data-section]')?.dataset.section === a.section,
    shortcuts: () => [...document.querySelectorAll('[role=dialog] h2')].some((h) => h.textContent === 'Keyboard shortcuts'),
    // The fitted grid at the new size, drawn by xterm's own renderer.
    font(a) {
      const t = window.__tavrickTerminals.raw();
      const rows = t?.element?.querySelector('.xterm-rows');
      return !!rows && t.options.fontSize === a.size && (t.cols !== a.cols || t.rows !== a.rows) &&
        getComputedStyle(rows).fontSize === a.size + 'px' && rows.children.length === t.rows;
    },
    nothing: () => true,
    pixel: () => true,
  };
  // For the floor of a frame that has something to draw: one pixel that changes colour.
  const pixel = document.createElement('div');
  pixel.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;z-index:100;pointer-events:none';
  document.body.append(pixel);
  window.__settingsBench = {
    arm(kind, receipt, args) {
      const stamps = {};
      const cleanup = [];
      window.__settingsBenchResult = new Promise((resolve) => {
        const painted = () => {
          stamps.frame = now();
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            stamps.painted = now();
            // The frame must show it: a check that fails here is a bench fault, reported as such.
            stamps.shownInFrame = checks[kind](args);
            cleanup.forEach((c) => c());
            resolve(stamps);
          };
          channel.port2.postMessage(0);
        };
        const shown = () => {
          if (stamps.shown || !stamps.receipt || !checks[kind](args)) return false;
          stamps.shown = now();
          requestAnimationFrame(painted);
          return true;
        };
        const received = () => {
          if (stamps.receipt) return;
          stamps.receipt = now();
          // A result in the DOM before the event's listeners return is seen from a microtask.
          queueMicrotask(shown);
          if (kind === 'pixel') pixel.style.background = pixel.style.background === 'red' ? 'blue' : 'red';
          if (kind === 'nothing' || kind === 'pixel') shown();
        };
        if (receipt.startsWith('menu:')) {
          const id = receipt.slice(5);
          cleanup.push(window.__TAVRICK__.listen('menu', (item) => item === id && received()));
        } else {
          window.addEventListener(receipt, received, true);
          cleanup.push(() => window.removeEventListener(receipt, received, true));
        }
        const observer = new MutationObserver(shown);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        cleanup.push(() => observer.disconnect());
        if (kind === 'font') {
          const changed = () => (stamps.change ??= now());
          window.addEventListener('change', changed, true);
          cleanup.push(() => window.removeEventListener('change', changed, true));
          const t = window.__tavrickTerminals.raw();
          const sub = t.onResize(() => queueMicrotask(shown));
          cleanup.push(() => sub.dispose());
        }
      });
    },
  };`;

const stagesOf = (inject, s) => ({
  input: s.receipt - inject,
  react: s.shown - s.receipt,
  wait: s.frame - s.shown,
  paint: s.painted - s.frame,
  total: s.painted - inject,
  ...(s.change ? { change: s.change - s.receipt } : {}),
});
const report = (title, runs, target = "") => {
  console.log(`${title}: ${figures(runs.map((r) => r.total))}${target}`);
  const part = (k) => `${k} ${ms(median(runs.map((r) => r[k])))}`;
  console.log(`  parts (medians): ${["input", "react", "wait", "paint"].map(part).join(", ")}`);
  if (runs[0].change !== undefined) console.log(`  of the page's part, the key to the drop-down's change event: ${part("change")}`);
};

const app = await App.launch("bench-settings");
const xinput = spawn("python3", [path.join(here, "xinput.py")], {
  env: { ...process.env, DISPLAY: app.xvfb.display },
  stdio: ["pipe", "pipe", "inherit"],
});
const answers = readline.createInterface({ input: xinput.stdout })[Symbol.asyncIterator]();
const send = async (line) => {
  xinput.stdin.write(`${line}\n`);
  const { value } = await answers.next();
  if (!value || value.startsWith("error")) throw new Error(`xinput ${line}: ${value}`);
  return Number(value);
};
const script = (js, ...args) => app.driver.executeScript(js, ...args);
// One measured input: arm the page, send the input, collect the stamps.
const measure = async (kind, receipt, args, input) => {
  await script(`window.__settingsBench.arm(arguments[0], arguments[1], arguments[2])`, kind, receipt, args);
  const inject = await input();
  const stamps = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__settingsBenchResult.then(done);
     setTimeout(() => done({ lost: true }), 10000);`,
  );
  if (stamps.lost) throw new Error(`${kind}: the page did not get the input (${receipt}) or did not show the result`);
  if (!stamps.shownInFrame) throw new Error(`${kind}: the frame did not show the result`);
  return stagesOf(inject, stamps);
};
// The viewport's origin on the X screen, from a pointer move the page reports.
const viewportOrigin = async () => {
  await script(
    "window.__moved = null; window.addEventListener('mousemove', (e) => (window.__moved = [e.screenX - e.clientX, e.clientX, e.clientY]), { once: true })",
  );
  await send("move 600 400");
  const [, x, y] = await app.waitFor("the pointer in the page", () => script("return window.__moved"));
  return { x: 600 - x, y: 400 - y };
};
// The pointer comes to rest on the element first, as a hand's does, so that the hover's repaint is
// not the frame the click waits behind; the figure runs from the press.
const pointAt = async (origin, selector, text) => {
  const box = await script(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])).getBoundingClientRect();
     return [b.left + b.width / 2, b.top + b.height / 2];`,
    selector,
    text,
  );
  const at = `${Math.round(origin.x + box[0])} ${Math.round(origin.y + box[1])}`;
  await send(`move ${at}`);
  await script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
  return at;
};
const clickAt = async (origin, selector, text) => {
  const at = await pointAt(origin, selector, text);
  return () => send(`click ${at}`);
};
const closeSheet = async () => {
  await script("document.querySelector('[data-settings-sheet] [aria-label=Close]')?.click()");
  await app.waitFor("the sheet closed", () => script("return !document.querySelector('[data-settings-sheet]')"));
};
// Lets the terminal have the focus again, so that each opening starts from the same place.
const settle = () =>
  app.waitFor("the terminal focused", () => script("return !!document.activeElement?.closest('.xterm')"));

try {
  console.log(`machine load average at start: ${load()}, ${os.cpus().length} CPUs`);
  await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true }, 100000);
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  await app.reload();
  // The window at its normal size, not the sign-in screen's.
  await app.normalWindow();
  await app.waitFor("the workspace", async () => {
    await app.driver.actions().keyDown(CONTROL).sendKeys("1").keyUp(CONTROL).perform();
    return script("return !!document.querySelector('[data-workspace-id]')");
  });
  await app.invoke("shell:test_menu", { id: "new-shell-tab" });
  await app.waitFor("a shell", () => script("return (window.__tavrickTerminals?.text() ?? '').length > 0"));
  await script(probe);
  // The pointer over the window: with no window manager, the keys go to the window under it.
  const origin = await viewportOrigin();
  await settle();

  const floor = [];
  for (let i = 0; i < rounds; i++) floor.push(await measure("nothing", "keydown", {}, () => send("key shift")));
  report("floor: a key the page ignores (Shift) to the frame after it", floor);
  const pixelFloor = [];
  for (let i = 0; i < rounds; i++) pixelFloor.push(await measure("pixel", "keydown", {}, () => send("key shift")));
  report("floor: a key that changes one pixel, to the frame after it", pixelFloor);

  // The first opening also loads the sheet's code, when the page has not fetched it yet.
  const opens = [];
  for (let i = 0; i < rounds + 1; i++) {
    const run = await measure("section", "menu:settings", { section: "general" }, () => send("key ctrl+,"));
    if (i > 0) opens.push(run);
    else
      console.log(
        `first opening: ${ms(run.total)} (input ${ms(run.input)}, react ${ms(run.react)}, wait ${ms(run.wait)}, paint ${ms(run.paint)})`,
      );
    await closeSheet();
    await settle();
  }
  report("Ctrl+, to the first frame of General", opens, " (target median <= 50 ms, p95 <= 100 ms)");

  // A dialog of the same kind with a fixed content; no key opens it, so from the menu item.
  const help = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = Date.now();
    help.push(
      await measure("shortcuts", "menu:help", {}, async () => {
        await app.invoke("shell:test_menu", { id: "help" });
        return t0;
      }),
    );
    await script("document.querySelector('[role=dialog] [aria-label=Close]')?.click()");
    await app.waitFor("the shortcuts closed", () => script("return !document.querySelector('[role=dialog]')"));
    await settle();
  }
  report("for comparison, the shortcuts sheet from its menu item (input includes WebDriver's round trip)", help);

  await app.invoke("shell:test_menu", { id: "settings" });
  await app.waitFor("the sheet", () => script("return !!document.querySelector('[data-settings-sheet] [data-section]')"));
  const nav = "[data-settings-sheet] nav button";
  const labels = { notifications: "Notifications", requirements: "Requirements", terminal: "Terminal", about: "About" };
  const switches = Object.fromEntries(Object.keys(labels).map((id) => [id, []]));
  for (let i = 0; i < rounds; i++)
    for (const id of Object.keys(switches)) {
      switches[id].push(await measure("section", "click", { section: id }, await clickAt(origin, nav, labels[id])));
      await measure("section", "click", { section: "general" }, await clickAt(origin, nav, "General"));
    }
  for (const [id, runs] of Object.entries(switches)) report(`click General → ${labels[id]}`, runs, " (target <= 33 ms)");

  // The Terminal section: the size drop-down focused and stepped with the arrow keys, which change
  // a closed drop-down's value here; each step timed to the frame that shows xterm at the new size,
  // its grid fitted to it.
  const sheetFloor = [];
  for (let i = 0; i < rounds; i++) sheetFloor.push(await measure("pixel", "keydown", {}, () => send("key shift")));
  report("floor with the sheet open: a key that changes one pixel, to the frame after it", sheetFloor);
  await measure("section", "click", { section: "terminal" }, await clickAt(origin, nav, "Terminal"));
  const sizes = [];
  const rtts = [];
  const size = () => script("return Number(document.querySelector('[data-settings-sheet] select[aria-label=\"Size\"]').value)");
  for (let i = 0; i < rounds; i++) {
    await script("document.querySelector('[data-settings-sheet] select[aria-label=\"Size\"]').focus()");
    const from = await size();
    const key = i % 4 < 2 ? "Down" : "Up";
    const steps = { Down: { 11: 12, 12: 13, 13: 14, 14: 15, 15: 16, 16: 18 }, Up: { 12: 11, 13: 12, 14: 13, 15: 14, 16: 15, 18: 16 } };
    const grid = await script("const t = window.__tavrickTerminals.raw(); return [t.cols, t.rows]");
    const args = { size: steps[key][from], cols: grid[0], rows: grid[1] };
    if (!args.size) throw new Error(`no step ${key} from ${from}`);
    sizes.push(await measure("font", "keydown", args, () => send(`key ${key}`)));
    if ((await size()) !== args.size) throw new Error(`the drop-down did not step to ${args.size}`);
    rtts.push(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; const t0 = performance.now();
         window.__TAVRICK__.invoke('settings_set', { key: 'bench_probe', value: String(t0) }).then(() => done(performance.now() - t0));`,
      ),
    );
  }
  report("font size chosen to the frame with the live terminal fitted", sizes, " (target median <= 16 ms)");
  console.log(`settings_set round trip: ${figures(rtts)}`);
  await closeSheet();

  for (let i = 1; i < tabs; i++) await app.invoke("shell:test_menu", { id: "new-shell-tab" });
  await app.waitFor(`${tabs} tabs`, async () =>
    (await script("return document.querySelectorAll('[role=tab][data-session-id]').length")) === tabs,
  );
  await app.invoke("shell:test_menu", { id: "settings" });
  await app.waitFor("the sheet", () => script("return !!document.querySelector('[data-settings-sheet] select[aria-label=\"Size\"]')"));
  await script(
    `const s = document.querySelector('[data-settings-sheet] select[aria-label="Size"]');
     s.value = '15'; s.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await closeSheet();
  let atSize = 0;
  const ids = await script("return [...document.querySelectorAll('[role=tab][data-session-id]')].map(t => t.dataset.sessionId)");
  for (const id of ids) {
    await script(`document.querySelector('[role=tab][data-session-id="${id}"]').click()`);
    const shown = await app.waitFor(`tab ${id}`, () =>
      script("const t = window.__tavrickTerminals.raw(arguments[0]); return t ? t.options.fontSize : null", id),
    );
    if (shown === 15) atSize++;
  }
  console.log(`tabs visited after the change that opened at the new size: ${atSize} of ${ids.length}`);
  console.log(`machine load average at the end: ${load()}`);
} finally {
  xinput.stdin.end();
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
