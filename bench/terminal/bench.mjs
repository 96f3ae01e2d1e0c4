// Terminal figures in the real window: keystroke to glyph (WebDriver keys typed into `cat`, each
// timed in the page from keydown to the character in xterm's buffer and to the next frame), and
// `cat` of a large file (time to its last line in the buffer, long frames, nothing lost).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
// WebDriver's key code for Control (selenium is resolved from e2e/ only).
const Key = { CONTROL: "\uE009" };
import { App } from "../../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const keys = Number(process.env.BENCH_KEYS ?? 300);
const catBytes = Number(process.env.BENCH_CAT_BYTES ?? 50 * 1024 * 1024);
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

const app = await App.launch("bench-terminal");
try {
  await app.invoke("shell:test_answer", {
    cmd: "vantorel_status",
    result: { url: "x", registered: true, connected: true },
    times: 1000,
  });
  const added = await app.invoke("projects_add", { path: repo });
  await app.invoke("workspaces_refresh", { projectId: added.value.id });
  await app.driver.executeScript("location.reload()");
  await app.waitFor("the layout", async () => {
    try {
      return await app.driver.executeScript("return !!document.querySelector('[data-page]')");
    } catch {
      return false;
    }
  });
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  await app.waitFor("a prompt", async () => ((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) || "").trim() !== "");
  await app.driver.actions().sendKeys("cat\n").perform();
  await new Promise((r) => setTimeout(r, 1000));

  await app.driver.executeScript(`
    const term = window.__tavrickTerminals.raw();
    const samples = (window.__keySamples = []);
    let pending = [];
    window.addEventListener('keydown', (e) => { if (e.key.length === 1) pending.push({ key: e.key, t0: performance.now() }); }, true);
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
  await new Promise((r) => setTimeout(r, 1000));
  const samples = await app.driver.executeScript("return window.__keySamples");
  if (samples.length === 0) throw new Error("no keystroke reached the buffer");
  const buffer = samples.map((s) => s.t1 - s.t0).sort((a, b) => a - b);
  const frame = samples.map((s) => s.t2 - s.t0).sort((a, b) => a - b);
  console.log(`keystroke to buffer (${samples.length} of ${keys} keys): median ${ms(pct(buffer, 50))}, p99 ${ms(pct(buffer, 99))}`);
  console.log(`keystroke to next frame: median ${ms(pct(frame, 50))}, p99 ${ms(pct(frame, 99))}`);

  await app.driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  await new Promise((r) => setTimeout(r, 500));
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
} finally {
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
