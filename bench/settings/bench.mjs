// Settings sheet figures in the real window: from the settings menu item to the first frame of the
// section, a switch between sections (Notifications and Requirements ask the core as they show),
// and a font size chosen in the sheet to the frame in which the live terminal shows it fitted,
// with settings_set's round trip; then, with 20 shell tabs, whether each tab visited later opens
// at the new size. Times are taken in the page (performance.now), each ending at the first
// animation frame after the change is in the DOM.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { App } from "../../e2e/harness.mjs";
import { figures, load, ms } from "../figures.mjs";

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


// Runs `act` in the page and resolves with the time from it to the first frame after `done`
// holds. Both are pasted into the script: the page's policy refuses to evaluate strings.
const timed = (app, act, done, args = []) =>
  app.driver.executeAsyncScript(
    `const args = arguments[0], finish = arguments[arguments.length - 1];
     const t0 = performance.now();
     (() => { ${act} })();
     const check = () => { ${done} };
     const poll = () => (check() ? requestAnimationFrame(() => finish(performance.now() - t0)) : requestAnimationFrame(poll));
     poll();`,
    args,
  );

const closeSheet = async (app) => {
  await app.driver.executeScript("document.querySelector('[data-settings-sheet] [aria-label=Close]')?.click()");
  await app.waitFor("the sheet closed", () => app.driver.executeScript("return !document.querySelector('[data-settings-sheet]')"));
};
const openByMenu = "window.__TAVRICK__.invoke('shell:test_menu', { id: 'settings' })";
const sectionShown = "return document.querySelector('[data-section]')?.dataset.section === args[0]";
const clickSection = "[...document.querySelectorAll('[data-settings-sheet] nav button')].find(b => b.textContent.includes(args[1])).click()";

const app = await App.launch("bench-settings");
try {
  console.log(`machine load average at start: ${load()}, ${os.cpus().length} CPUs`);
  await app.invoke("shell:test_answer", {
    cmd: "vantorel_status",
    result: { url: "https://vantorel.test", registered: true, connected: true },
    times: 100000,
  });
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  await app.reload();
  await app.waitFor("the workspace", async () => {
    await app.driver.actions().keyDown(CONTROL).sendKeys("1").keyUp(CONTROL).perform();
    return app.driver.executeScript("return !!document.querySelector('[data-workspace-id]')");
  });
  await app.invoke("shell:test_menu", { id: "new-shell-tab" });
  await app.waitFor("a shell", () => app.driver.executeScript("return !!window.__tavrickTerminals?.raw()"));

  // The first opening also loads the sheet's code, when the page has not fetched it yet.
  const opens = [];
  for (let i = 0; i < rounds + 1; i++) {
    const t = await timed(app, openByMenu, sectionShown, ["general"]);
    if (i > 0) opens.push(t);
    else console.log(`first opening (with the sheet's code if not yet fetched): ${ms(t)}`);
    await closeSheet(app);
  }
  console.log(`settings item to the first frame of General: ${figures(opens)} (target median <= 50 ms, p95 <= 100 ms)`);
  // For comparison on the same machine: the menu item's round trip alone, and the shortcuts
  // sheet, a dialog of the same kind with a fixed content.
  const trips = [];
  const help = [];
  for (let i = 0; i < rounds; i++) {
    trips.push(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; const t0 = performance.now();
         window.__TAVRICK__.invoke('shell:test_menu', { id: 'no-such-item' }).catch(() => done(performance.now() - t0));`,
      ),
    );
    help.push(
      await timed(
        app,
        "window.__TAVRICK__.invoke('shell:test_menu', { id: 'help' })",
        "return [...document.querySelectorAll('[role=dialog] h2')].some(h => h.textContent === 'Keyboard shortcuts')",
      ),
    );
    await app.driver.executeScript("document.querySelector('[role=dialog] [aria-label=Close]')?.click()");
    await app.waitFor("the shortcuts closed", () => app.driver.executeScript("return !document.querySelector('[role=dialog]')"));
  }
  console.log(`for comparison: shell:test_menu round trip ${figures(trips)}; the shortcuts sheet's first frame ${figures(help)}`);

  await app.invoke("shell:test_menu", { id: "settings" });
  const switches = { notifications: [], requirements: [], terminal: [], about: [] };
  const labels = { notifications: "Notifications", requirements: "Requirements", terminal: "Terminal", about: "About" };
  for (let i = 0; i < rounds; i++)
    for (const id of Object.keys(switches)) {
      switches[id].push(await timed(app, clickSection, sectionShown, [id, labels[id]]));
      await timed(app, clickSection, sectionShown, ["general", "General"]);
    }
  for (const [id, xs] of Object.entries(switches))
    console.log(`switch General → ${labels[id]}: ${figures(xs)} (target <= 33 ms)`);

  // The Terminal section: each size in turn, timed to the frame in which xterm has it and the grid
  // fitted to it.
  await timed(app, clickSection, sectionShown, ["terminal", "Terminal"]);
  const sizes = [];
  const rtts = [];
  const choices = ["16", "13", "18", "12"];
  for (let i = 0; i < rounds; i++) {
    const value = choices[i % choices.length];
    const before = await app.driver.executeScript("const t = window.__tavrickTerminals.raw(); return [t.cols, t.rows]");
    sizes.push(
      await timed(
        app,
        `const s = document.querySelector('[data-settings-sheet] select[aria-label="Size"]');
         s.value = args[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
        `const t = window.__tavrickTerminals.raw();
         return t.options.fontSize === Number(args[0]) && (t.cols !== args[1][0] || t.rows !== args[1][1]);`,
        [value, before],
      ),
    );
    rtts.push(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; const t0 = performance.now();
         window.__TAVRICK__.invoke('settings_set', { key: 'bench_probe', value: String(t0) }).then(() => done(performance.now() - t0));`,
      ),
    );
  }
  console.log(`font size chosen to the frame with the live terminal fitted: ${figures(sizes)} (target median <= 16 ms)`);
  console.log(`settings_set round trip: ${figures(rtts)}`);
  await closeSheet(app);

  for (let i = 1; i < tabs; i++) await app.invoke("shell:test_menu", { id: "new-shell-tab" });
  await app.waitFor(`${tabs} tabs`, async () =>
    (await app.driver.executeScript("return document.querySelectorAll('[role=tab][data-session-id]').length")) === tabs,
  );
  await app.invoke("shell:test_menu", { id: "settings" });
  await app.driver.executeScript(
    `const s = document.querySelector('[data-settings-sheet] select[aria-label="Size"]');
     s.value = '15'; s.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await closeSheet(app);
  let atSize = 0;
  const ids = await app.driver.executeScript("return [...document.querySelectorAll('[role=tab][data-session-id]')].map(t => t.dataset.sessionId)");
  for (const id of ids) {
    await app.driver.executeScript(`document.querySelector('[role=tab][data-session-id="${id}"]').click()`);
    const size = await app.waitFor(`tab ${id}`, () =>
      app.driver.executeScript("const t = window.__tavrickTerminals.raw(arguments[0]); return t ? t.options.fontSize : null", id),
    );
    if (size === 15) atSize++;
  }
  console.log(`tabs visited after the change that opened at the new size: ${atSize} of ${ids.length}`);
  console.log(`machine load average at the end: ${load()}`);
} finally {
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
