// Terminal figures in the real window: keystroke to glyph (WebDriver keys typed into `cat`, each
// timed in the page from keydown to the character in xterm's buffer and to the next frame, with
// the steps between), with each renderer, on the application's page and on a bare page holding
// only the same emulator in the same web view over the same core; `cat` of a large file (time to
// its last line in the buffer, long frames, nothing lost); memory (many full tabs, each visited:
// the web process's and the core's memory); and the switch to a tab with a full saved output.
// Each figure is printed beside its target.
//
// BENCH_PARTS=keys,cat,memory,switch picks parts; BENCH_ROUNDS turns of BENCH_KEYS keys each on
// the bare page and the application's page; BENCH_RENDERER=dom|webgl forces a renderer for
// the cat, memory and switch parts (the page's own choice otherwise); BENCH_KEY_RENDERERS=dom,webgl
// the renderers of the keystroke part.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
// WebDriver's key code for Control (selenium is resolved from e2e/ only).
const Key = { CONTROL: "\uE009" };
import { App } from "../../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const keys = Number(process.env.BENCH_KEYS ?? 120);
const rounds = Number(process.env.BENCH_ROUNDS ?? 4);
const catBytes = Number(process.env.BENCH_CAT_BYTES ?? 50 * 1024 * 1024);
const parts = new Set((process.env.BENCH_PARTS ?? "keys,cat,memory,switch").split(","));
const keyRenderers = (process.env.BENCH_KEY_RENDERERS ?? "dom,webgl").split(",");
const forced = process.env.BENCH_RENDERER ?? null;
const switchBytes = Number(process.env.BENCH_SWITCH_BYTES ?? 2 * 1024 * 1024);
const memoryTabs = Number(process.env.BENCH_TABS ?? 20);
const memoryLines = Number(process.env.BENCH_TAB_LINES ?? 10000);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-bench-term-"));
const repo = path.join(scratch, "repo");
fs.mkdirSync(repo);
execFileSync("git", ["-C", repo, "init", "-q", "-b", "main"]);
execFileSync("git", ["-C", repo, "-c", "user.email=b@b", "-c", "user.name=b", "commit", "-q", "--allow-empty", "-m", "i"]);
fs.mkdirSync(path.join(scratch, "ws"));
process.env.PATH = `${path.resolve(here, "../../tests/fixtures")}:${process.env.PATH}`;
process.env.WS_FAKE_DIR = path.join(scratch, "ws");

// Lines of 99 characters and a newline, numbered, the last one marked.
const big = path.join(scratch, "big.txt");
{
  const fd = fs.openSync(big, "w");
  const lines = Math.floor(catBytes / 100);
  let block = "";
  for (let i = 0; i < lines; i++) {
    block += `${String(i).padStart(10, "0")} ${"x".repeat(88)}\n`;
    if (block.length > 1 << 20) {
      fs.writeSync(fd, block);
      block = "";
    }
  }
  fs.writeSync(fd, block + "LAST-LINE\n");
  fs.closeSync(fd);
}

const pct = (list, p) => list[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];
const ms = (v) => `${v.toFixed(2)} ms`;

const verdict = (ok) => (ok ? "met" : "MISSED");
const sleep = (t) => new Promise((r) => setTimeout(r, t));

const app = await App.launch("bench-terminal");
try {
  await app.answer("vantorel_status", { url: "x", registered: true, connected: true }, 100000);
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  const origin = await app.driver.executeScript("return location.origin");
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);

  if (parts.has("keys")) {
    // Page and bare page take turns, a round of keys each, so that a change of the machine's load
    // falls on both alike.
    for (const renderer of keyRenderers) {
      const bare = [];
      const page = [];
      let pageRenderer = null;
      let bareRenderer = null;
      for (let round = 0; round < rounds; round++) {
        await openBare(app, origin, renderer);
        const b = await keystrokes(app);
        bare.push(...b.samples);
        bareRenderer = b.renderer;
        await openApp(app, origin, renderer);
        await app.driver.actions().sendKeys("cat\n").perform();
        await sleep(1000);
        const p = await keystrokes(app);
        page.push(...p.samples);
        pageRenderer = p.renderer;
      }
      const b = summary(bare);
      const p = summary(page);
      console.log(`keystrokes, ${renderer} renderer (${pageRenderer} on the page, ${bareRenderer} on the bare page), ${rounds} rounds of ${keys} keys each, taking turns:`);
      console.log(`  bare page: keystroke to next frame ${b.figure("frame")}`);
      console.log(`  application page: keystroke to buffer ${p.figure("buffer")}`);
      console.log(`  application page: keystroke to next frame ${p.figure("frame")}`);
      console.log(`    keydown to xterm's data event: ${p.figure("data")}`);
      console.log(`    data event to the echo handed to xterm (bridge, core, pty): ${p.figure("echo")}`);
      console.log(`    echo handed to xterm to parsed: ${p.figure("parse")}`);
      console.log(`    parsed to the next frame: ${p.figure("paint")} (bare page ${b.figure("paint")})`);
      const ratio = p.median("frame") / b.median("frame");
      const ratio95 = p.p95("frame") / b.p95("frame");
      console.log(`  ratio page / bare: medians ${ratio.toFixed(2)} (target ≤ 1.20: ${verdict(ratio <= 1.2)}), p95 ${ratio95.toFixed(2)}`);
    }
    await roundTrips(app);
  }

  await openApp(app, origin, forced);
  if (forced === null) await app.driver.executeScript("window.__tavrickTerminals.setWebgl(null)");
  console.log(`renderer the page picks: ${await app.driver.executeScript("return window.__tavrickTerminals.renderer()")} (${JSON.stringify(await app.driver.executeScript("return window.__tavrickTerminals.probe()"))})`);
  {
    const idle = await frameInterval(app);
    console.log(`frame interval with the terminal idle: median ${ms(pct(idle, 50))}, p99 ${ms(pct(idle, 99))}`);
  }
  if (parts.has("cat")) await catBig(app);
  if (parts.has("memory")) await memory(app);
  if (parts.has("switch")) await switchFull(app);
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
} finally {
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}

async function navigate(app, url, ready) {
  await app.driver.executeScript("window.__oldPage = true; setTimeout(() => { location.href = arguments[0]; })", url);
  await app.waitFor("the new page", async () => {
    try {
      return await app.driver.executeScript(`return !window.__oldPage && document.readyState === 'complete' && !!window.__TAVRICK__ && (${ready})`);
    } catch {
      return false;
    }
  });
  // The first page gave the window its sign-in shape; both pages are measured at the normal size.
  await app.normalWindow();
}

// The bare page: one emulator running `cat` in a terminal of the core, nothing else.
async function openBare(app, origin, renderer) {
  const id = `bare-${renderer}-${Date.now()}`;
  await navigate(app, `${origin}/?bare-terminal&renderer=${renderer}&id=${id}&cwd=${encodeURIComponent(repo)}`, "!!window.__tavrickTerminals?.raw()");
  await app.driver.executeScript("window.__tavrickTerminals.raw().focus()");
  await sleep(1000);
}

// The application's page, signed in, with a new shell tab in the workspace.
async function openApp(app, origin, renderer) {
  await navigate(app, `${origin}/`, "!!document.querySelector('[data-page]')");
  if (renderer) await app.driver.executeScript("window.__tavrickTerminals.setWebgl(arguments[0] === 'webgl')", renderer);
  await app.waitFor("the workspace", async () => {
    if (await app.driver.executeScript("return !!document.querySelector('[role=tab][data-session-id]') || !!document.querySelector('[aria-label=\"New tab\"]')")) return true;
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
    await sleep(300);
    return false;
  });
  const tabs = () => app.driver.executeScript("return [...document.querySelectorAll('[role=tab][data-session-id]')].map((t) => t.dataset.sessionId)");
  const before = (await tabs()).length;
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  const id = await app.waitFor("the new tab", async () => {
    const now = await tabs();
    return now.length > before ? now.at(-1) : false;
  });
  await app.waitFor("a prompt", async () => ((await app.driver.executeScript("return window.__tavrickTerminals?.text(arguments[0]) ?? ''", id)) || "").trim() !== "");
}

async function frameInterval(app) {
  return app.driver.executeAsyncScript(`
    const done = arguments[0];
    const t = [];
    let last = null;
    const tick = (now) => { if (last !== null) t.push(now - last); last = now; if (t.length < 30) requestAnimationFrame(tick); else done(t.sort((a, b) => a - b)); };
    requestAnimationFrame(tick);`);
}

// Each key's way: keydown in the page, xterm's data event (the write to the core starts), the
// echo's chunk handed to xterm, the character parsed into the buffer, the next frame.
async function keystrokes(app) {
  await app.driver.executeScript(`
    const term = window.__tavrickTerminals.raw();
    const samples = (window.__keySamples = []);
    let pending = [];
    window.addEventListener('keydown', (e) => { if (e.key.length === 1) pending.push({ key: e.key, t0: performance.now() }); }, true);
    term.onData(() => { const s = pending.find((p) => p.td === undefined); if (s) s.td = performance.now(); });
    const write = term.write.bind(term);
    term.write = (data, done) => { const s = pending.find((p) => p.tw === undefined); if (s) s.tw = performance.now(); write(data, done); };
    const lineText = () => { const b = term.buffer.active; return b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? ''; };
    let seen = lineText().length;
    term.onWriteParsed(() => {
      const text = lineText();
      while (pending.length && text.length > seen) {
        const s = pending.shift();
        seen++;
        s.t1 = performance.now();
        requestAnimationFrame(() => { s.t2 = performance.now(); samples.push(s); });
      }
      seen = text.length;
    });`);
  for (let i = 0; i < keys; i++) {
    await app.driver.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
    if (i % 60 === 59) await app.driver.actions().sendKeys("\n").perform();
  }
  await sleep(1000);
  const samples = await app.driver.executeScript("return window.__keySamples");
  const renderer = await app.driver.executeScript("return window.__tavrickTerminals.renderer()");
  if (samples.length === 0) throw new Error("no keystroke reached the buffer");
  return { renderer, samples };
}

// Medians and tails of the steps of many keys.
function summary(samples) {
  const of = {
    buffer: (s) => s.t1 - s.t0,
    frame: (s) => s.t2 - s.t0,
    data: (s) => s.td - s.t0,
    echo: (s) => s.tw - s.td,
    parse: (s) => s.t1 - s.tw,
    paint: (s) => s.t2 - s.t1,
  };
  const list = (name) => samples.map(of[name]).filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return {
    median: (name) => pct(list(name), 50),
    p95: (name) => pct(list(name), 95),
    figure: (name) => `median ${ms(pct(list(name), 50))}, p95 ${ms(pct(list(name), 95))}, p99 ${ms(pct(list(name), 99))} (${list(name).length} keys)`,
  };
}

async function roundTrips(app) {
  // The bridge alone: a command answered on the main thread, and pty_write.
  const trips = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const id = window.__tavrickTerminals.ids().at(-1);
    const time = async (call) => { const t = []; for (let i = 0; i < 100; i++) { const s = performance.now(); await call(); t.push(performance.now() - s); } return t.sort((a, b) => a - b); };
    (async () => done({
      sync: await time(() => window.__TAVRICK__.invoke('logs_path', {})),
      write: await time(() => window.__TAVRICK__.invoke('pty_write', { id, data: '' })),
    }))();`);
  // The same echo without WebDriver's key events: one character written from the page.
  const echo = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const term = window.__tavrickTerminals.raw();
    const id = window.__tavrickTerminals.ids().at(-1);
    const write = term.write;
    let waiting = null;
    term.write = (data, cb) => { if (waiting) { waiting(performance.now()); waiting = null; } write(data, cb); };
    (async () => {
      const t = [];
      for (let i = 0; i < 100; i++) {
        await new Promise((r) => setTimeout(r, 20));
        const start = performance.now();
        const end = await new Promise((r) => { waiting = r; window.__TAVRICK__.invoke('pty_write', { id, data: 'z' }); });
        t.push(end - start);
      }
      term.write = write;
      done(t.sort((a, b) => a - b));
    })();`);
  console.log(`pty_write from the page to the echo handed to xterm: median ${ms(pct(echo, 50))}, p99 ${ms(pct(echo, 99))}`);
  console.log(`round trip of a main-thread command: median ${ms(pct(trips.sync, 50))}, p99 ${ms(pct(trips.sync, 99))}`);
  console.log(`round trip of pty_write: median ${ms(pct(trips.write, 50))}, p99 ${ms(pct(trips.write, 99))}`);
}

async function catBig(app) {
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  await sleep(500);
  const result = await app.driver.executeAsyncScript(`
    const [file, done] = arguments;
    const term = window.__tavrickTerminals.raw();
    let frames = [], last = performance.now(), running = true;
    const tick = (t) => { frames.push(t - last); last = t; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const start = performance.now();
    const sub = term.onWriteParsed(() => {
      const b = term.buffer.active;
      for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++) {
        if ((b.getLine(y)?.translateToString(true) ?? '') === 'LAST-LINE') {
          running = false;
          sub.dispose();
          const prev = b.getLine(y - 1)?.translateToString(true) ?? '';
          const sorted = frames.slice(1).sort((a, c) => a - c);
          const interval = sorted[Math.floor(sorted.length / 2)] || 16.7;
          done({ ms: performance.now() - start, prev, long: frames.filter((f) => f > 2 * interval).length, frames: frames.length, interval });
          return;
        }
      }
    });
    const id = window.__tavrickTerminals.ids().at(-1);
    window.__TAVRICK__.invoke('pty_write', { id, data: 'clear; cat ' + file + '\\r' });`, big);
  const expected = String(Math.floor(catBytes / 100) - 1).padStart(10, "0");
  const intact = result.prev.startsWith(expected);
  console.log(
    `cat of ${(catBytes / 1048576).toFixed(0)} MiB: last line after ${result.ms.toFixed(0)} ms ` +
      `(${(catBytes / 1048576 / (result.ms / 1000)).toFixed(1)} MiB/s); ${result.long} of ${result.frames} frames over ` +
      `twice the ${result.interval.toFixed(1)} ms interval; line before the last ${intact ? "intact" : `wrong: ${result.prev}`}`,
  );
}

// Kilobytes of proportional set size of a process.
function pss(pid) {
  const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

// The web process of the window: the WebKitWebProcess among the application's descendants.
function webProcess(root) {
  const children = (pid) => {
    try {
      return fs
        .readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8")
        .trim()
        .split(/\s+/)
        .filter(Boolean)
        .map(Number);
    } catch {
      return [];
    }
  };
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (pid !== root && fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) return pid;
    queue.push(...children(pid));
  }
  throw new Error("no web process under the application");
}

function mib(kb) {
  return `${(kb / 1024).toFixed(1)} MiB`;
}

async function memory(app) {
  const core = await app.pid();
  const web = webProcess(core);
  const settle = () => new Promise((r) => setTimeout(r, 1500));
  const tabCount = () => app.driver.executeScript("return document.querySelectorAll('[role=tab][data-session-id]').length");
  const before = await tabCount();
  await settle();
  const start = { web: pss(web), core: pss(core) };
  const perTab = [];
  for (let i = 0; i < memoryTabs; i++) {
    await fillNewTab(app, memoryLines);
    perTab.push(pss(web));
  }
  await settle();
  const filled = { web: pss(web), core: pss(core) };
  // Each full tab visited in turn: the time from the click to its last line in the buffer and
  // then to the next frame.
  const switches = [];
  for (let i = before; i < before + memoryTabs; i++) {
    const t = await visitTab(app, i);
    switches.push(t);
  }
  await settle();
  const visited = { web: pss(web), core: pss(core) };
  // The engine frees a disposed emulator's buffers at its next collection, which may come late.
  await new Promise((r) => setTimeout(r, 10000));
  const later = pss(web);
  const steps = perTab.map((v, i) => v - (i === 0 ? start.web : perTab[i - 1])).sort((a, b) => a - b);
  const buffer = switches.map((s) => s.buffer).sort((a, b) => a - b);
  const frame = switches.map((s) => s.frame).sort((a, b) => a - b);
  console.log(`memory, ${memoryTabs} tabs of ${memoryLines} lines:`);
  console.log(`  web process PSS: ${mib(start.web)} before, ${mib(filled.web)} with the tabs filled, ${mib(visited.web)} after visiting each, ${mib(later)} ten seconds later`);
  const allowed = start.web + memoryTabs * 8 * 1024;
  console.log(`  target: after the visits ≤ ${mib(allowed)} (before + ${memoryTabs} × 8 MiB): ${verdict(visited.web <= allowed)}; ten seconds later no higher: ${verdict(later <= visited.web)}`);
  console.log(`  web process per tab filled: median ${mib(pct(steps, 50))}, largest ${mib(steps.at(-1))}`);
  console.log(`  core PSS: ${mib(start.core)} before, ${mib(filled.core)} filled (${mib((filled.core - start.core) / memoryTabs)} per terminal), ${mib(visited.core)} after the visits`);
  console.log(`  switch to a full tab: to its buffer median ${ms(pct(buffer, 50))}, p99 ${ms(pct(buffer, 99))}; to the next frame median ${ms(pct(frame, 50))}, p99 ${ms(pct(frame, 99))}`);
}

// A tab with a full saved output (the core keeps 2 MiB), visited from another tab in turn: from
// the click to the tab on screen with its last line and the keyboard, and the emulator's set-up
// (terminal, add-ons, renderer) apart.
async function switchFull(app) {
  const tabCount = () => app.driver.executeScript("return document.querySelectorAll('[role=tab][data-session-id]').length");
  const lines = Math.ceil(switchBytes / 78) + 1000;
  await fillNewTab(app, lines, 120000);
  const full = (await tabCount()) - 1;
  const results = [];
  for (let i = 0; i < 10; i++) {
    await app.driver.executeScript("document.querySelectorAll('[role=tab][data-session-id]')[arguments[0]].click()", full - 1);
    await sleep(800);
    results.push(await visitTab(app, full));
  }
  const sorted = (f) => results.map(f).sort((a, b) => a - b);
  const frame = sorted((r) => r.frame);
  console.log(`switch to a tab of ${(switchBytes / 1048576).toFixed(1)} MiB saved output (${lines} lines), 10 times:`);
  console.log(`  click to its last line in the buffer with the keyboard: median ${ms(pct(sorted((r) => r.buffer), 50))}`);
  console.log(`  click to the next frame: median ${ms(pct(frame, 50))}, worst ${ms(frame.at(-1))} (target ≤ 150 ms: ${verdict(pct(frame, 50) <= 150)})`);
  console.log(`  of which the emulator's set-up (terminal, add-ons, renderer): median ${ms(pct(sorted((r) => r.setup), 50))}`);
  const step = (name) => ms(pct(sorted((r) => r[name]), 50));
  console.log(
    `  steps from the click (medians): emulator made ${step("created")}, replay requested ${step("requested")}, ` +
      `bytes arrived ${step("arrived")} (${(pct(sorted((r) => r.bytes), 50) / 1024).toFixed(0)} KiB), parsed ${step("parsed")}, focused ${step("focused")}, next frame ${ms(pct(frame, 50))}; the scrollback filled in after ${step("filled")}`,
  );
}

// A new tab filled with numbered lines of about 80 characters, the last one marked.
async function fillNewTab(app, lines, timeout) {
  const count = () => app.driver.executeScript("return document.querySelectorAll('[role=tab][data-session-id]').length");
  const before = await count();
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  await app.waitFor("the new tab", async () => (await count()) === before + 1);
  await app.waitFor("its prompt", async () => ((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) || "").trim() !== "");
  await app.driver.executeScript(
    "window.__TAVRICK__.invoke('pty_write', { id: window.__tavrickTerminals.ids().at(-1), data: arguments[0] })",
    `seq -f 'line %06g ${"y".repeat(64)}' ${lines}; echo FULL-TAB\r`,
  );
  await app.waitFor(
    "the tab full",
    async () => /^FULL-TAB$/m.test((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) || ""),
    timeout,
  );
}

// Clicks a full tab: the time to its last line in the buffer with the keyboard in the emulator,
// to the next frame, and the emulator's own set-up.
function visitTab(app, index) {
  return app.driver.executeAsyncScript(
    `const [index, done] = arguments;
     const tab = document.querySelectorAll('[role=tab][data-session-id]')[index];
     const id = tab.dataset.sessionId;
     const start = performance.now();
     const ready = () => {
       // The emulator may be the one the last tab had: it counts once it is this tab's.
       const term = window.__tavrickTerminals?.ids().includes(id) ? window.__tavrickTerminals.raw(id) : null;
       if (!term || tab.getAttribute('aria-selected') !== 'true') return false;
       if (!term.element?.contains(document.activeElement)) return false;
       const b = term.buffer.active;
       for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++)
         if ((b.getLine(y)?.translateToString(true) ?? '') === 'FULL-TAB') return true;
       return false;
     };
     tab.click();
     const check = () => {
       if (ready()) {
         const buffer = performance.now() - start;
         requestAnimationFrame(() => {
           const frame = performance.now() - start;
           // The scrollback comes after the first frame, when the screen's replay left it out.
           const report = (waited) => {
             // (An older build has no steps to report: it is measured to the frame only.)
             const steps = window.__tavrickTerminals.steps?.(id) ?? {};
             if (window.__tavrickTerminals.steps && steps.filled === undefined && waited < 3000) return setTimeout(() => report(waited + 5), 5);
             const since = (name) => (steps[name] ?? -1) - (steps[name] === undefined ? 0 : start);
             done({
               buffer, frame, setup: window.__tavrickTerminals.setupMs(id),
               created: since('created'), requested: since('requested'), arrived: since('arrived'), parsed: since('parsed'),
               focused: since('focused'), filled: since('filled'), bytes: steps.bytes ?? -1,
             });
           };
           report(0);
         });
       } else setTimeout(check, 2);
     };
     check();`,
    index,
  );
}
