// Terminal figures in the real window: keystroke to glyph (WebDriver keys typed into `cat`, each
// timed in the page from keydown to the character in xterm's buffer and to the next frame, with
// the steps between), with each renderer, on the application's page and on a bare page holding
// only the same emulator in the same web view over the same core; `cat` of a large file (time to
// its last line in the buffer, long frames, nothing lost); memory (many full tabs, each visited:
// the web process's and the core's memory); and the switch to a tab with a full saved output, also
// after an editor's visit. Each figure is printed beside its target. Also a large paste
// (BENCH_PASTE_BYTES, 3 MB) into a program recording its input raw: the paste's rate to the
// program, and the page's answer to a key pressed once the paste's last byte has arrived. Last,
// typing in a `cat` tab of the main checkout while 48 agent tabs' hooks storm the application's
// socket (BENCH_STORM_RATE lines a second in all, 150), in turns with the same typing quiet.
//
// BENCH_PARTS=keys,echo,cat,memory,switch,paste,storm picks parts; BENCH_ROUNDS turns of BENCH_KEYS keys each on
// the bare page and the application's page; BENCH_RENDERER=dom|webgl forces a renderer for
// the cat, memory and switch parts (the page's own choice otherwise); BENCH_KEY_RENDERERS=dom,webgl
// the renderers of the keystroke part.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
// WebDriver's key codes for Control and Shift (selenium is resolved from e2e/ only).
const Key = { CONTROL: "\uE009", SHIFT: "\uE008" };
import net from "node:net";
import { App, cpuSeconds, quietDown, webProcess } from "../../e2e/harness.mjs";
import { useGitWs } from "../../e2e/gitWorkspaces.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const keys = Number(process.env.BENCH_KEYS ?? 120);
const rounds = Number(process.env.BENCH_ROUNDS ?? 4);
const catBytes = Number(process.env.BENCH_CAT_BYTES ?? 50 * 1024 * 1024);
const parts = new Set((process.env.BENCH_PARTS ?? "keys,echo,cat,memory,switch,paste,storm").split(","));
const stormRate = Number(process.env.BENCH_STORM_RATE ?? 150);
const stormAgents = Number(process.env.BENCH_STORM_AGENTS ?? 48);
const pasteBytes = Number(process.env.BENCH_PASTE_BYTES ?? 3 * 1000 * 1000);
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

const loadAverage = () => os.loadavg().map((l) => l.toFixed(2)).join(" ");
const verdict = (ok) => (ok ? "met" : "MISSED");
const sleep = (t) => new Promise((r) => setTimeout(r, t));

let floorRate = null;
const app = await App.launch("bench-terminal");
try {
  await app.answer("vantorel_status", { url: "x", registered: true, connected: true }, 100000);
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  const origin = await app.driver.executeScript("return location.origin");
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);

  // The application's terminal, whose size both bare pages take.
  await openApp(app, origin, forced);
  const size = await app.driver.executeScript(
    "const r = window.__tavrickTerminals.raw().element.parentElement.getBoundingClientRect(); return { width: Math.round(r.width), height: Math.round(r.height) }",
  );
  const coreEcho = coreEchoMs();
  console.log(`application's terminal: ${size.width} × ${size.height} CSS pixels; the core's own echo: median ${ms(coreEcho.ms)} (${coreEcho.source})`);

  if (parts.has("keys")) {
    // The three pages take turns, a round of keys each, so that a change of the machine's load
    // falls on all alike: the floor (the emulator alone, echoing in the page after the core's own
    // echo time), the bare page echoing through the core and the bridge, and the application.
    for (const renderer of keyRenderers) {
      const floor = [];
      const viaCore = [];
      const page = [];
      const seen = {};
      for (let round = 0; round < rounds; round++) {
        await openBare(app, origin, renderer, size, { echo: "page", delay: coreEcho.ms });
        const f = await keystrokes(app);
        floor.push(...f.samples);
        seen.floor = f.renderer;
        await openBare(app, origin, renderer, size);
        const c = await keystrokes(app);
        viaCore.push(...c.samples);
        seen.core = c.renderer;
        await openApp(app, origin, renderer);
        await app.driver.actions().sendKeys("cat\n").perform();
        await sleep(1000);
        const p = await keystrokes(app);
        page.push(...p.samples);
        seen.page = p.renderer;
      }
      const f = summary(floor);
      const c = summary(viaCore);
      const p = summary(page);
      console.log(`keystrokes, ${renderer} renderer (${seen.page} on the page, ${seen.floor} / ${seen.core} on the bare pages), ${rounds} rounds of ${keys} keys each, taking turns; load average ${loadAverage()}:`);
      console.log(`  bare page, echo in the page (the floor): keystroke to next frame ${f.figure("frame")}`);
      console.log(`  bare page, echo through the core and the bridge: keystroke to next frame ${c.figure("frame")}`);
      console.log(`    the bridge's own share (median over the floor's): ${ms(c.median("frame") - f.median("frame"))}; data event to the echo handed to xterm ${c.figure("echo")}`);
      console.log(`  application page: keystroke to buffer ${p.figure("buffer")}`);
      console.log(`  application page: keystroke to next frame ${p.figure("frame")}`);
      console.log(`    keydown to xterm's data event: ${p.figure("data")}`);
      console.log(`    data event to the echo handed to xterm (bridge, core, pty): ${p.figure("echo")}`);
      console.log(`    echo handed to xterm to parsed: ${p.figure("parse")}`);
      console.log(`    parsed to the next frame: ${p.figure("paint")} (floor ${f.figure("paint")})`);
      const ratio = p.median("frame") / f.median("frame");
      const ratio95 = p.p95("frame") / f.p95("frame");
      console.log(`  page / floor: medians ${ratio.toFixed(2)} (target ≤ 1.20: ${verdict(ratio <= 1.2)}), p95 ${ratio95.toFixed(2)} (target ≤ 2.00: ${verdict(ratio95 <= 2)})`);
    }
  }
  if (parts.has("echo")) {
    for (const renderer of keyRenderers) {
      await openApp(app, origin, renderer);
      await app.driver.actions().sendKeys("cat\n").perform();
      await sleep(1000);
      await roundTrips(app, coreEcho.ms, renderer);
    }
  }

  if (parts.has("cat")) await catFloor(app, origin, size);
  await openApp(app, origin, forced);
  if (forced === null) await app.driver.executeScript("window.__tavrickTerminals.setWebgl(null)");
  console.log(`renderer the page picks: ${await app.driver.executeScript("return window.__tavrickTerminals.renderer()")} (${JSON.stringify(await app.driver.executeScript("return window.__tavrickTerminals.probe()"))})`);
  {
    const idle = await frameInterval(app);
    console.log(`frame interval with the terminal idle: median ${ms(pct(idle, 50))}, p99 ${ms(pct(idle, 99))}`);
  }
  if (parts.has("cat")) await catBig(app, "application page", floorRate);
  if (parts.has("memory")) await memory(app);
  if (parts.has("switch")) await switchFull(app);
  if (parts.has("switch")) await switchAfterEditor(app);
  if (parts.has("paste")) await largePaste(app, origin);
  // Last: it adds workspaces and agent tabs to the project.
  if (parts.has("storm")) await typingInStorm(app, origin);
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

// The bare page at the size of the application's terminal: one emulator echoing in the page after
// `echo.delay` ms, or running `echo.cmd` (`cat` when not given) in a terminal of the core.
async function openBare(app, origin, renderer, size, echo = {}) {
  const id = `bare-${renderer ?? "any"}-${Date.now()}`;
  const query = new URLSearchParams({ id, cwd: repo, width: size.width, height: size.height });
  if (renderer) query.set("renderer", renderer);
  if (echo.echo) query.set("echo", echo.echo);
  if (echo.delay !== undefined) query.set("delay", String(echo.delay));
  if (echo.cmd) query.set("cmd", echo.cmd);
  await navigate(app, `${origin}/?bare-terminal&${query}`, "!!window.__tavrickTerminals?.raw()");
  await app.driver.executeScript("window.__tavrickTerminals.raw().focus()");
  await sleep(1000);
}

// The core's own echo time: pty_bench's figure (pty::write to the echo handed to the channel),
// when the benchmarks are built; the kernel's pseudo-terminal and `cat` alone otherwise.
function coreEchoMs() {
  const built = path.join(path.dirname(process.env.TAVRICK_BIN), "bench", "pty_bench");
  if (fs.existsSync(built)) {
    const out = execFileSync(built, ["echo"], { encoding: "utf8" });
    const m = /median ([\d.]+) ms/.exec(out);
    if (m) return { ms: Number(m[1]), source: "pty_bench" };
  }
  const out = execFileSync("python3", [path.join(here, "pty_echo.py")], { encoding: "utf8" });
  return { ms: Number(out.trim()), source: "a bare pseudo-terminal and cat, pty_bench not built" };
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
  // Installed once per page and emptied for each run, so that runs on one page do not stack up
  // listeners.
  await app.driver.executeScript(`
    const term = window.__tavrickTerminals.raw();
    const lineText = () => { const b = term.buffer.active; return b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? ''; };
    if (window.__keyProbe?.term === term) {
      window.__keyProbe.reset(lineText().length);
      return;
    }
    const probe = (window.__keyProbe = { term, samples: [], pending: [], seen: lineText().length });
    probe.reset = (seen) => { probe.samples = window.__keySamples = []; probe.pending = []; probe.seen = seen; };
    probe.reset(probe.seen);
    window.addEventListener('keydown', (e) => { if (e.key.length === 1) probe.pending.push({ key: e.key, t0: performance.now() }); }, true);
    term.onData(() => { const s = probe.pending.find((p) => p.td === undefined); if (s) s.td = performance.now(); });
    const write = term.write.bind(term);
    term.write = (data, done) => { const s = probe.pending.find((p) => p.tw === undefined); if (s) s.tw = performance.now(); write(data, done); };
    term.onWriteParsed(() => {
      const text = lineText();
      while (probe.pending.length && text.length > probe.seen) {
        const s = probe.pending.shift();
        const samples = probe.samples;
        probe.seen++;
        s.t1 = performance.now();
        requestAnimationFrame(() => { s.t2 = performance.now(); samples.push(s); });
      }
      probe.seen = text.length;
    });`);
  // A page too busy to answer makes the driver give up on a key now and then: the key is counted
  // by what reached the page, not the driver's word.
  let refused = 0;
  const press = async (key) => {
    try {
      await app.driver.actions().sendKeys(key).perform();
    } catch (error) {
      if (error?.name !== "WebDriverError") throw error;
      refused++;
    }
  };
  for (let i = 0; i < keys; i++) {
    await press(String.fromCharCode(97 + (i % 26)));
    if (i % 60 === 59) await press("\n");
  }
  if (refused) console.error(`  the driver gave up on ${refused} of ${keys} keys`);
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

async function roundTrips(app, coreEcho, renderer) {
  // The bridge alone: a command answered on the main thread, and pty_write.
  const trips = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const id = window.__tavrickTerminals.ids().at(-1);
    const time = async (call) => { const t = []; for (let i = 0; i < 100; i++) { const s = performance.now(); await call(); t.push(performance.now() - s); } return t.sort((a, b) => a - b); };
    (async () => done({
      sync: await time(() => window.__TAVRICK__.invoke('logs_path', {})),
      write: await time(() => window.__TAVRICK__.invoke('pty_write', { id, data: '' })),
    }))();`);
  // The same echo without WebDriver's key events: one character written from the page, with the
  // shell's marks of its way between (the read handed to the channel, the main thread's flush, the
  // call into the page), all as epoch milliseconds.
  // (An older build has no marks: its figure is given whole.)
  const takeMarks = () => app.invoke("shell:test_delivery_marks", {}).then((r) => (r.ok ? r.value : []));
  await takeMarks();
  const echo = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const term = window.__tavrickTerminals.raw();
    const id = window.__tavrickTerminals.ids().at(-1);
    const write = term.write;
    const epoch = () => performance.timeOrigin + performance.now();
    let waiting = null;
    term.write = (data, cb) => { if (waiting) { waiting(epoch()); waiting = null; } write(data, cb); };
    (async () => {
      const t = [];
      for (let i = 0; i < 200; i++) {
        await new Promise((r) => setTimeout(r, 20));
        const start = epoch();
        const end = await new Promise((r) => { waiting = r; window.__TAVRICK__.invoke('pty_write', { id, data: 'z' }); });
        t.push({ start, end });
      }
      term.write = write;
      done(t);
    })();`);
  const marks = await takeMarks();
  const sorted = (f) => echo.map(f).filter(Number.isFinite).sort((a, b) => a - b);
  const total = sorted((e) => e.end - e.start);
  // Each echo's delivery: the last one whose call into the page came before the page had it.
  const way = echo.map((e) => {
    const m = marks.filter((d) => d.queued >= e.start - 1 && d.delivered <= e.end + 1).at(-1);
    return m ? { read: m.queued - e.start, flush: m.flushed - m.queued, call: m.delivered - m.flushed, page: e.end - m.delivered } : {};
  });
  const step = (name) => {
    const list = way.map((w) => w[name]).filter(Number.isFinite).sort((a, b) => a - b);
    return list.length ? `median ${ms(pct(list, 50))}, p99 ${ms(pct(list, 99))}` : "no marks";
  };
  const over = pct(total, 50) - coreEcho;
  const drawn = await app.driver.executeScript("return window.__tavrickTerminals.renderer()");
  console.log(`pty_write from the page to the echo handed to xterm, ${drawn} renderer (${renderer} asked), ${echo.length} times, no other keys; load average ${loadAverage()}:`);
  console.log(`  median ${ms(pct(total, 50))}, ${ms(over)} over the core's echo (target ≤ 3 ms: ${verdict(over <= 3)}); p99 ${ms(pct(total, 99))} (target ≤ 20 ms: ${verdict(pct(total, 99) <= 20)})`);
  console.log(`    pty_write to the echo read and handed to the channel: ${step("read")}`);
  console.log(`    channel to the main thread's flush: ${step("flush")}`);
  console.log(`    flush to the call into the page: ${step("call")}`);
  console.log(`    call to the page's handler: ${step("page")}`);
  console.log(`round trip of a main-thread command: median ${ms(pct(trips.sync, 50))}, p99 ${ms(pct(trips.sync, 99))}`);
  console.log(`round trip of pty_write: median ${ms(pct(trips.write, 50))}, p99 ${ms(pct(trips.write, 99))}`);
}

// The floor for the output: the same lines written into the emulator of a bare page (the size of
// the application's terminal) by the page itself, in 64 KiB pieces with at most 4 MiB waiting, as
// the application's page paces what arrives; then the bare page running the same cat through the
// core and the bridge.
async function catFloor(app, origin, size) {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await openBare(app, origin, forced, size, { echo: "page", delay: 0 });
  const r = await app.driver.executeAsyncScript(`
    const [lines, done] = arguments;
    const term = window.__tavrickTerminals.raw();
    const enc = new TextEncoder();
    const x = 'x'.repeat(88);
    let next = 0, held = 0, finished = false;
    const start = performance.now();
    const piece = () => {
      let text = '';
      while (next < lines && text.length < 65536) text += String(next++).padStart(10, '0') + ' ' + x + '\\r\\n';
      if (next >= lines && !finished) { finished = true; text += 'LAST-LINE\\r\\n'; }
      return enc.encode(text);
    };
    const pump = () => {
      while (held <= 4 << 20 && !(finished && next >= lines)) {
        const bytes = piece();
        held += bytes.length;
        const last = finished;
        term.write(bytes, () => { held -= bytes.length; if (last) done({ ms: performance.now() - start }); else pump(); });
        if (last) return;
      }
    };
    pump();`, Math.floor(catBytes / 100));
  floorRate = catBytes / 1048576 / (r.ms / 1000);
  console.log(`cat floor, ${(catBytes / 1048576).toFixed(0)} MiB written by the bare page itself: last line after ${r.ms.toFixed(0)} ms (${floorRate.toFixed(1)} MiB/s); load average ${loadAverage()}`);
  await openBare(app, origin, forced, size, { cmd: "sh" });
  await catBig(app, "bare page through the core and the bridge", floorRate);
}

async function catBig(app, label, floor) {
  // A loaded machine may take minutes for the whole output.
  await app.driver.manage().setTimeouts({ script: 600000 });
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  await sleep(500);
  const takeMarks = () => app.invoke("shell:test_delivery_marks", {}).then((r) => (r.ok ? r.value : []));
  await takeMarks();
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
  const rate = catBytes / 1048576 / (result.ms / 1000);
  const against = floor ? `, ${(rate / floor).toFixed(2)} × the floor (target ≥ 0.80: ${verdict(rate >= 0.8 * floor)})` : "";
  console.log(
    `cat of ${(catBytes / 1048576).toFixed(0)} MiB, ${label}: last line after ${result.ms.toFixed(0)} ms ` +
      `(${rate.toFixed(1)} MiB/s${against}); ${result.long} of ${result.frames} frames over ` +
      `twice the ${result.interval.toFixed(1)} ms interval; line before the last ${intact ? "intact" : `wrong: ${result.prev}`}; load average ${loadAverage()}`,
  );
  // The shell's deliveries of that output: how many, how large, and how long each waited for the
  // main thread's flush.
  const marks = await takeMarks();
  if (marks.length) {
    const sizes = marks.map((m) => m.bytes).sort((a, b) => a - b);
    const waits = marks.map((m) => m.flushed - m.queued).sort((a, b) => a - b);
    console.log(
      `  ${marks.length} deliveries: bytes median ${(pct(sizes, 50) / 1024).toFixed(1)} KiB, p99 ${(pct(sizes, 99) / 1024).toFixed(1)} KiB; ` +
        `queued to the flush median ${ms(pct(waits, 50))}, p99 ${ms(pct(waits, 99))}`,
    );
  }
}

// Kilobytes of proportional set size of a process.
function pss(pid) {
  const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
  return m ? Number(m[1]) : NaN;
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

// The switch of switchFull to a tab whose output first holds an editor's visit (its colour
// queries, the alternate screen and its modes in and out, tab stops every 4 columns, a soft reset
// as `reset` sends it), then lines up to the 2 MiB the core keeps: the screen's replay starts
// after the visit.
async function switchAfterEditor(app) {
  const tabCount = () => app.driver.executeScript("return document.querySelectorAll('[role=tab][data-session-id]').length");
  const visit = path.join(scratch, "editor.bin");
  fs.writeFileSync(
    visit,
    "\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h" +
      "\x1b[?25l\x1b[1;23r\x1b[H\x1b[2J\x1b[38;5;12m~\r\n~\x1b[0m\x1b[24;1Hfile.txt\x1b[?25h\x1b[?1004l\x1b[?2004l" +
      "\x1b[?1l\x1b>\x1b[r\x1b[23;0;0t\x1b[?1049l\x1b[3g\r\x1bH" + "    \x1bH".repeat(19) + "\r\x1b[!p\r\n",
  );
  // The visit stays in the core's 2 MiB with the lines after it.
  const lines = Math.floor((switchBytes - 65536) / 78);
  const before = await tabCount();
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  await app.waitFor("the new tab", async () => (await tabCount()) === before + 1);
  await app.waitFor("its prompt", async () => ((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) || "").trim() !== "");
  // The answers to the queries are not echoed, and wait unread.
  await app.driver.executeScript(
    "window.__TAVRICK__.invoke('pty_write', { id: window.__tavrickTerminals.ids().at(-1), data: arguments[0] })",
    `stty -echo; cat '${visit}'; seq -f 'line %06g ${"y".repeat(64)}' ${lines}; echo FULL-TAB; exec sleep 100000\r`,
  );
  await app.waitFor(
    "the tab full",
    async () => /^FULL-TAB$/m.test((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) || ""),
    120000,
  );
  // Taking turns with the plain full tab before it, so that the machine's load falls on both alike.
  const edited = (await tabCount()) - 1;
  const results = { edited: [], plain: [] };
  for (let i = 0; i < 10; i++) {
    await sleep(800);
    results.plain.push(await visitTab(app, edited - 1));
    await sleep(800);
    results.edited.push(await visitTab(app, edited));
  }
  console.log(`switch to a tab of an editor's visit and ${lines} lines after it, all in its saved output, 10 times, in turns with the plain one; load average ${loadAverage()}:`);
  for (const [name, list] of [["after the editor", results.edited], ["plain", results.plain]]) {
    const sorted = (f) => list.map(f).sort((a, b) => a - b);
    const frame = sorted((r) => r.frame);
    const step = (key) => ms(pct(sorted((r) => r[key]), 50));
    console.log(
      `  ${name}: click to the next frame median ${ms(pct(frame, 50))}, worst ${ms(frame.at(-1))} (target ≤ 150 ms: ${verdict(pct(frame, 50) <= 150)}); ` +
        `bytes arrived ${step("arrived")} (${(pct(sorted((r) => r.bytes), 50) / 1024).toFixed(0)} KiB), parsed ${step("parsed")}; the scrollback filled in after ${step("filled")}`,
    );
  }
}

// A paste of `pasteBytes` into `cat` on a raw terminal, written to a file: from the paste's keys to
// its last byte in the file (the paste's rate), then a key pressed at once, timed to its byte in
// the file, against the same key on the idle terminal before the paste.
async function largePaste(app, origin) {
  await openApp(app, origin, forced);
  const id = await app.driver.executeScript("return window.__tavrickTerminals.ids().at(-1)");
  const file = path.join(scratch, "pasted.bin");
  const started = path.join(scratch, "paste.started");
  await app.invoke("pty_write", { id, data: `stty raw -echo; touch '${started}'; exec cat > '${file}'\r` });
  await app.waitFor("cat recording", () => fs.existsSync(started) && fs.existsSync(file));
  await app.driver.executeScript("window.__tavrickTerminals.raw(arguments[0]).focus()", id);
  const size = () => fs.statSync(file).size;
  const lastByte = () => {
    const fd = fs.openSync(file, "r");
    const b = Buffer.alloc(1);
    fs.readSync(fd, b, 0, 1, size() - 1);
    fs.closeSync(fd);
    return b.toString();
  };
  const until = async (check) => {
    while (!check()) await sleep(2);
    return performance.now();
  };
  // A key from WebDriver to its byte in the file.
  const keyTime = async (key) => {
    const before = size();
    const start = performance.now();
    await app.driver.actions().sendKeys(key).perform();
    const end = await until(() => size() > before && lastByte() === key);
    return end - start;
  };
  const idle = [];
  for (const key of "abcde") idle.push(await keyTime(key));
  const line = "pasted line with a space at its end ".padEnd(99, "x");
  const text = `${line}\n`.repeat(Math.ceil(pasteBytes / 100));
  await app.invoke("copy_text", { text });
  const base = size();
  const start = performance.now();
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("v").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const arrived = await until(() => size() >= base + text.length);
  const answer = await keyTime("Z");
  const box = await app.driver.executeScript("return document.querySelector('.xterm-helper-textarea')?.value.length ?? -1");
  const rate = text.length / 1e6 / ((arrived - start) / 1000);
  console.log(`paste of ${(text.length / 1e6).toFixed(1)} MB into cat, load average ${loadAverage()}:`);
  console.log(`  the paste's keys to its last byte at the program: ${ms(arrived - start)} (${rate.toFixed(2)} MB/s)`);
  console.log(`  a key pressed then, to its byte at the program: ${ms(answer)} (target ≤ 100 ms: ${verdict(answer <= 100)}); the same key before the paste: median ${ms(pct([...idle].sort((a, b) => a - b), 50))}`);
  console.log(`  the emulator's text box after the paste: ${box} characters`);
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

// A value written as Python's json.dumps writes it (", " and ": " between items), as the hook
// program writes its line.
function pyJson(v) {
  if (Array.isArray(v)) return `[${v.map(pyJson).join(", ")}]`;
  if (v !== null && typeof v === "object") return `{${Object.entries(v).map(([k, x]) => `${JSON.stringify(k)}: ${pyJson(x)}`).join(", ")}}`;
  return JSON.stringify(v);
}

// The hooks of `sessions` (one agent each) on the application's socket, `rate` lines a second in
// all: each agent goes round prompt, permission ask, question and stop, one line per connection
// as the hook program sends it, waiting for the reply to a prompt. start() and stop() it; stop()
// answers what was sent.
function hookStorm(app, sessions, rate) {
  const root = path.join(app.home, ".local/share");
  const folder = fs.readdirSync(root).find((d) => fs.existsSync(path.join(root, d, "kestrin.sock")));
  if (!folder) throw new Error("the application's socket is missing");
  const socket = path.join(root, folder, "kestrin.sock");
  const cycle = [
    ["UserPromptSubmit", { prompt: "Carry on with the next step of the plan" }],
    ["PermissionRequest", { tool_name: "Bash", tool_input: { command: "make test", description: "Run the tests" } }],
    ["Notification", { notification_type: "agent_needs_input", message: "Which branch should the fix go to?" }],
    ["Stop", { stop_hook_active: false }],
  ];
  const interval = (sessions.length / rate) * 1000;
  const counts = { sent: 0, failed: 0, replies: 0 };
  let timers = [];
  let open = 0;
  const send = (session, uuid, step) => {
    const [hook, extra] = cycle[step % cycle.length];
    const payload = { session_id: uuid, cwd: repo, hook_event_name: hook, ...extra };
    const line = `${pyJson({ session: String(session), hook, payload })}\n`;
    open++;
    const c = net.createConnection(socket, () => {
      counts.sent++;
      if (hook === "UserPromptSubmit") c.write(line);
      else c.end(line);
    });
    let reply = "";
    c.setEncoding("utf8");
    c.on("data", (chunk) => {
      reply += chunk;
      if (reply.includes("\n")) {
        counts.replies++;
        c.end();
      }
    });
    c.on("error", () => counts.failed++);
    c.on("close", () => open--);
  };
  return {
    start() {
      Object.assign(counts, { sent: 0, failed: 0, replies: 0 });
      timers = sessions.map((session, i) => {
        const uuid = `c0ffee00-0000-4000-8000-${String(session).padStart(12, "0")}`;
        let step = 0;
        let timer;
        // Spread over one interval, so that the lines come evenly.
        const first = setTimeout(() => {
          send(session, uuid, step++);
          timer = setInterval(() => send(session, uuid, step++), interval);
        }, (i * interval) / sessions.length);
        return () => {
          clearTimeout(first);
          clearInterval(timer);
        };
      });
    },
    // Each agent's last line is a stop, so that no tab is left working (its icon pulsing).
    async stop() {
      timers.forEach((t) => t());
      // After every line on its way, or a prompt answered late would set its agent working again.
      while (open > 0) await sleep(20);
      sessions.forEach((session) => send(session, `c0ffee00-0000-4000-8000-${String(session).padStart(12, "0")}`, 3));
      while (open > 0) await sleep(20);
      return { ...counts };
    },
  };
}

// Keystrokes in a `cat` tab of the main checkout, in turns quiet and while the hooks of agent tabs
// (BENCH_STORM_AGENTS, spread over the main checkout and three more workspaces) storm the socket;
// between turns the page is given the time it takes to go quiet again.
async function typingInStorm(app, origin) {
  useGitWs(process.env.WS_FAKE_DIR);
  for (const branch of ["agents-1", "agents-2", "agents-3"])
    execFileSync("git", ["-C", repo, "worktree", "add", "-q", "-b", branch, `${repo}-${branch}`]);
  const [project] = await app.invokeOk("projects_list");
  const workspaces = await app.invokeOk("workspaces_refresh", { projectId: project.id });
  if (workspaces.length !== 4) throw new Error(`expected 4 workspaces, found ${workspaces.length}`);
  const sessions = [];
  for (let i = 0; i < stormAgents; i++) {
    const w = workspaces[i % workspaces.length];
    const created = await app.invokeOk("sessions_create", {
      session: {
        workspace_id: w.id,
        kind: "agent",
        cwd: w.path,
        command: null,
        agent: "claude",
        claude_session_uuid: null,
        initial_prompt: null,
        parent_session_id: null,
        notepad_id: null,
      },
    });
    sessions.push(created.id);
  }
  await openApp(app, origin, forced);
  await app.driver.actions().sendKeys("cat\n").perform();
  await sleep(1000);
  const core = await app.pid();
  const web = webProcess(core);
  const storm = hookStorm(app, sessions, stormRate);
  // The share of a core the web process, the core and this process (the hooks' writers, and the
  // driver's own work) took over the body.
  const ownCpu = () => {
    const u = process.cpuUsage();
    return (u.user + u.system) / 1e6;
  };
  const timed = async (body) => {
    const cpu = [cpuSeconds(web), cpuSeconds(core), ownCpu()];
    const start = performance.now();
    const out = await body();
    const seconds = (performance.now() - start) / 1000;
    return {
      out,
      cpu: (cpuSeconds(web) - cpu[0]) / seconds,
      core: (cpuSeconds(core) - cpu[1]) / seconds,
      writers: (ownCpu() - cpu[2]) / seconds,
    };
  };
  console.log(`typing while ${sessions.length} agent tabs' hooks storm the socket (${stormRate} lines/s asked), ${rounds} rounds of ${keys} keys, in turns with quiet:`);
  console.log(`  uptime: ${execFileSync("uptime", { encoding: "utf8" }).trim()}`);
  const quiet = [];
  const stormy = [];
  const cpu = { quiet: [], storm: [], core: { quiet: [], storm: [] }, writers: { quiet: [], storm: [] } };
  const lines = [];
  const settle = [];
  await quietDown(web);
  for (let round = 0; round < rounds; round++) {
    const q = await timed(() => keystrokes(app));
    quiet.push(...q.out.samples);
    cpu.quiet.push(q.cpu);
    cpu.core.quiet.push(q.core);
    cpu.writers.quiet.push(q.writers);
    const started = performance.now();
    storm.start();
    // The page's own backlog builds up in the first second.
    await sleep(2000);
    const s = await timed(() => keystrokes(app));
    stormy.push(...s.out.samples);
    cpu.storm.push(s.cpu);
    cpu.core.storm.push(s.core);
    cpu.writers.storm.push(s.writers);
    const sent = await storm.stop();
    lines.push({ ...sent, seconds: (performance.now() - started) / 1000 });
    settle.push(await quietDown(web));
    const med = (list) => pct(list.map((k) => k.t2 - k.t0).sort((a, b) => a - b), 50);
    console.error(`  round ${round + 1}: quiet median ${ms(med(q.out.samples))}, storm median ${ms(med(s.out.samples))}, ${sent.sent} lines; quiet again after ${settle.at(-1).toFixed(1)} s`);
  }
  const q = summary(quiet);
  const st = summary(stormy);
  const sent = lines.reduce((a, l) => ({ sent: a.sent + l.sent, failed: a.failed + l.failed, replies: a.replies + l.replies, seconds: a.seconds + l.seconds }));
  const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
  console.log(`  hook lines: ${sent.sent} sent (${(sent.sent / sent.seconds).toFixed(0)}/s), ${sent.failed} failed, ${sent.replies} prompt replies`);
  console.log(`  quiet: keystroke to next frame ${q.figure("frame")}`);
  console.log(`  storm: keystroke to next frame ${st.figure("frame")}`);
  console.log(`    keydown to xterm's data event ${st.figure("data")}; data event to the echo handed to xterm ${st.figure("echo")}; parsed to the next frame ${st.figure("paint")}`);
  const ratio = st.median("frame") / q.median("frame");
  const ratio95 = st.p95("frame") / q.p95("frame");
  console.log(`  storm / quiet: medians ${ratio.toFixed(2)} (target ≤ 1.50: ${verdict(ratio <= 1.5)}), p95 ${ratio95.toFixed(2)} (target ≤ 2.00: ${verdict(ratio95 <= 2)})`);
  console.log(`  web process: ${(mean(cpu.quiet) * 100).toFixed(0)} % of a core quiet, ${(mean(cpu.storm) * 100).toFixed(0)} % in the storm; quiet again ${mean(settle).toFixed(1)} s after the storm ended (worst ${Math.max(...settle).toFixed(1)} s)`);
  const share = (list) => `${(mean(list) * 100).toFixed(0)} %`;
  console.log(`  the storm itself: the core ${share(cpu.core.quiet)} of a core quiet, ${share(cpu.core.storm)} in the storm; this process (the hooks' writers and the driver) ${share(cpu.writers.quiet)} quiet, ${share(cpu.writers.storm)} in the storm`);
  console.log(`  uptime: ${execFileSync("uptime", { encoding: "utf8" }).trim()}`);
}
