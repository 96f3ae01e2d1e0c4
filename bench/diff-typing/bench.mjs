// Typing into a shell tab of a big workspace (BENCH_CHANGES changed files, 25,000, ~120-byte
// paths) with real X keys, against the same typing with the diff panel closed, in one run: while
// "± Diff" opens the workspace's diff, and while an agent writes BENCH_WRITES files (20,000) over
// BENCH_WRITE_SECONDS (20) into a folder git does not ignore with the panel open. The diff tab
// takes the window while it is shown, so the keys typed then reach the page as the shell's keys
// did, with nothing drawn for them: a key is timed from the moment xdotool is started for it to
// the first frame after its keydown, which holds the shell's main thread (the X event waits
// there), the page's (the keydown waits there) and the frame. Frame gaps over 100 ms are counted
// from the page's own frames. The page's marks of its long pieces (the answer's parse, the tree's
// building, React's commit of the list) are laid beside each slow key to say where it waited,
// and so are the shell's marks of when its main thread took each key from X.
// Each frame gap over 100 ms is taken apart the same way, with the collector's pauses in the web
// process (JavaScriptCore's log, BENCH_GC=0 to leave it off), the page's thread's own stalls (a
// timer that ticks every 10 ms: a tick late by more than 15 ms had the thread held that long) and,
// with BENCH_PERF=1, perf's samples of the thread, which also show WebKit's own memory checks.
// BENCH_ROUNDS rounds (2), each quiet then opening then writing; a key every BENCH_KEY_MS (100).
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openDiffTab, script, treeFiles } from "../../e2e/diffTab.mjs";
import { App, cpuSeconds, quietDown, residentMib, webProcess } from "../../e2e/harness.mjs";
import { bigWorkspace } from "../diff-refresh/bigWorkspace.mjs";
import { load, median, ms, p95 } from "../figures.mjs";
import { followGc, gcEnvironment } from "./gcLog.mjs";
import { perfWorks, recordThread, stretchesIn, within } from "./perfSamples.mjs";

const changes = Number(process.env.BENCH_CHANGES ?? 25000);
const writes = Number(process.env.BENCH_WRITES ?? 20000);
const writeSeconds = Number(process.env.BENCH_WRITE_SECONDS ?? 20);
const quietKeys = Number(process.env.BENCH_KEYS ?? 60);
const keyMs = Number(process.env.BENCH_KEY_MS ?? 100);
const rounds = Number(process.env.BENCH_ROUNDS ?? 2);
const withGc = process.env.BENCH_GC !== "0";
// Frame gaps over BENCH_TIMELINE ms are also shown as a timeline of what ran around them.
const timeline = Number(process.env.BENCH_TIMELINE ?? Infinity);
// BENCH_PERF=1: the web process's main thread sampled by perf while the keys are typed, the
// functions it was in during each long frame gap named (their stacks kept in BENCH_PERF_OUT), and
// WebKit's own checks of the process's memory counted.
const withPerf = process.env.BENCH_PERF === "1" && perfWorks();
const { scratch, dir, tree, generate } = bigWorkspace("diff-typing", changes);
const sleep = (t) => new Promise((r) => setTimeout(r, t));
const epoch = () => performance.timeOrigin + performance.now();
const overlap = (a0, a1, b0, b1) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0));

// The page's side of each key and its frames, in epoch milliseconds, kept across tab switches.
const probe = `
  if (!window.__keyProbe) {
    const probe = (window.__keyProbe = { keys: [], gaps: [], stalls: [] });
    const now = () => performance.timeOrigin + performance.now();
    let ticked = now();
    const tick = () => {
      const t = now();
      if (t - ticked > 25) probe.stalls.push([ticked + 10, t - ticked - 10]);
      ticked = t;
      setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    let last = null;
    const frame = () => {
      const t = now();
      if (last !== null && t - last > 50) probe.gaps.push([last, t - last]);
      last = t;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.addEventListener('keydown', (e) => {
      if (e.key.length !== 1) return;
      const k = { key: e.key, down: now() };
      probe.keys.push(k);
      requestAnimationFrame(() => { k.frame = now(); });
    }, true);
  }`;

const app = await App.launch("bench-diff-typing", { env: withGc ? gcEnvironment : {} });
const gc = withGc ? followGc(path.join(app.home, "driver.log")) : null;
const display = app.xvfb.display;
const xkey = (key) =>
  new Promise((resolve) => execFile("xdotool", ["key", key], { env: { ...process.env, DISPLAY: display } }, () => resolve()));

const tabNamed = (title) =>
  script(
    app,
    `const t = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes(arguments[0]));
     if (!t) return false; t.click(); return true;`,
    title,
  );

try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  // The workspace with a shell tab running `cat`; "± Diff" is opened from the new-tab menu later.
  await openDiffTab(app, dir, "feat/bench", "head");
  await app.waitFor(`the ${changes} files`, async () => (await treeFiles(app)) === changes, { limit: 300000 });
  // A new shell tab by its key, as the user opens one.
  await xkey("ctrl+shift+t");
  await app.waitFor("the shell's terminal", () => script(app, "return !!window.__tavrickTerminals?.raw()"));
  await sleep(1500);
  await script(app, probe);
  const focusShell = async () => {
    await app.waitFor("the shell tab", () => tabNamed("Shell"));
    await app.waitFor("the shell's terminal", () => script(app, "return !!window.__tavrickTerminals?.raw()"));
    await script(app, "window.__tavrickTerminals.raw().focus()");
  };
  await focusShell();
  for (const k of ["c", "a", "t", "Return"]) await xkey(k);
  const web = webProcess(await app.pid());
  const core = await app.pid();

  // Keys every keyMs until `more` says no (and `least` keys at least); the page's view of them.
  const type = async (least, more = () => false) => {
    await script(app, "window.__keyProbe.keys = []; window.__keyProbe.gaps = []; window.__keyProbe.stalls = []; performance.clearMeasures()");
    await app.invoke("shell:test_key_marks");
    const sent = [];
    const perf = withPerf ? await recordThread(web) : null;
    const start = [epoch(), cpuSeconds(web), cpuSeconds(core)];
    let resident = residentMib(web);
    const watchMemory = setInterval(() => (resident = Math.max(resident, residentMib(web))), 250);
    for (let i = 0; i < least || more(); i++) {
      const key = String.fromCharCode(97 + (i % 26));
      sent.push({ key, sent: epoch() });
      void xkey(key);
      await sleep(keyMs);
    }
    await sleep(1000);
    clearInterval(watchMemory);
    const end = epoch();
    const page = await script(
      app,
      `return { ...window.__keyProbe, measures: performance.getEntriesByType('measure')
         .filter((m) => m.name.startsWith('tavrick:'))
         .map((m) => [m.name, performance.timeOrigin + m.startTime, m.duration]) }`,
    );
    const shell = (await app.invoke("shell:test_key_marks")).value ?? [];
    const sampled = perf ? await perf.stop() : [];
    const seconds = (end - start[0]) / 1000;
    const samples = [];
    let at = 0;
    let took = 0;
    for (const k of page.keys) {
      while (at < sent.length && sent[at].key !== k.key) at++;
      if (at === sent.length || k.frame === undefined) break;
      while (took < shell.length && shell[took].key !== k.key) took++;
      const mark = shell[took++];
      samples.push({ sent: sent[at].sent, down: k.down, frame: k.frame, gtk: mark?.at, xTime: mark?.x_time });
      at++;
    }
    const gaps = page.gaps.filter(([t]) => t >= start[0]);
    const inRun = ([t]) => t >= start[0] && t <= end;
    return {
      sent: sent.length,
      samples,
      times: samples.map((s) => s.frame - s.sent),
      gaps,
      stalls: page.stalls.filter(inRun),
      pauses: gc ? gc.pauses().filter(inRun) : [],
      measures: page.measures,
      sampled,
      resident: Math.max(resident, residentMib(web)),
      cpu: { web: (cpuSeconds(web) - start[1]) / seconds, core: (cpuSeconds(core) - start[2]) / seconds },
    };
  };

  const scenarios = { quiet: [], opening: [], writing: [] };
  const notes = [];
  for (let round = 0; round < rounds; round++) {
    await quietDown(web);
    await focusShell();
    await sleep(500);
    scenarios.quiet.push(await type(quietKeys));

    // The workspace's diff tab (made by "± Diff" before the rounds, which loaded the panel's
    // code): each click on it draws a fresh panel that loads the list.
    let drawn = false;
    const opened = epoch();
    let drawnAt = null;
    const opening = type(10, () => !drawn);
    await sleep(1000);
    await app.waitFor("the diff tab", () => tabNamed("Diff"));
    await app.waitFor(`the ${changes} files`, async () => (await treeFiles(app)) === changes, { limit: 300000 });
    drawnAt = epoch();
    drawn = true;
    scenarios.opening.push(await opening);
    notes.push(`round ${round + 1}: the tree of ${changes} files drawn ${((drawnAt - opened - 1000) / 1000).toFixed(1)} s after the click`);

    // An agent's build writing into the workspace with the panel open.
    let done = false;
    const batch = 200;
    const writer = (async () => {
      for (let written = 0; written < writes; written += batch) {
        generate("out", batch, written);
        await sleep((writeSeconds * 1000 * batch) / writes);
      }
      done = true;
    })();
    scenarios.writing.push(await type(10, () => !done));
    await writer;
    await app.waitFor("the list as git has it", async () => (await treeFiles(app)) === changes + writes, { limit: 300000 });

    // The panel closed, the written files gone: the next round starts where this one did.
    await focusShell();
    fs.rmSync(path.join(tree, "out"), { recursive: true, force: true });
    console.error(`round ${round + 1} done; load ${load()}`);
  }

  const all = (name) => scenarios[name].flatMap((r) => r.times);
  // The X server's clock against ours: the quickest key of the run went from the server to the
  // shell's main thread at once, so each key's server time is placed at least that early.
  const xOffset = Math.min(
    ...Object.values(scenarios).flatMap((runs) =>
      runs.flatMap((r) => r.samples.filter((s) => s.gtk !== undefined).map((s) => s.gtk - s.xTime)),
    ),
  );
  const quiet = all("quiet");
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
  const verdict = (ok) => (ok ? "met" : "MISSED");
  console.log(`typing into a shell tab with real X keys, a key every ${keyMs} ms, xdotool started to the frame after the keydown, ${rounds} rounds; load average ${load()} on ${os.cpus().length} cores:`);
  for (const note of notes) console.log(`  ${note}`);
  for (const [name, runs] of Object.entries(scenarios)) {
    const times = all(name);
    const gaps = runs.flatMap((r) => r.gaps.map(([, g]) => g));
    const long = gaps.filter((g) => g > 100);
    const sent = runs.reduce((a, r) => a + r.sent, 0);
    const wait = runs.flatMap((r) => r.samples.map((s) => s.down - s.sent));
    const label = { quiet: "quiet (panel closed)", opening: `"± Diff" opening ${changes} changes`, writing: `${writes} files written over ${writeSeconds} s, panel open` }[name];
    console.log(`  ${label}: median ${ms(median(times))}, p95 ${ms(p95(times))}, max ${ms(Math.max(...times))} (${times.length} of ${sent} keys); to the keydown p95 ${ms(p95(wait))}`);
    console.log(`    frame gaps over 100 ms: ${long.length}, longest ${ms(Math.max(0, ...gaps))}; web process ${(mean(runs.map((r) => r.cpu.web)) * 100).toFixed(0)} % of a core (resident at most ${Math.max(...runs.map((r) => r.resident)).toFixed(0)} MiB), the core ${(mean(runs.map((r) => r.cpu.core)) * 100).toFixed(0)} %`);
    if (gc) {
      const pauses = runs.flatMap((r) => r.pauses);
      const count = (what) => pauses.filter(([, , w]) => w === what).length;
      console.log(`    the collector: ${pauses.length} pauses of the page's thread (${count("eden start")} eden and ${count("full start")} full collections), in all ${ms(pauses.reduce((a, [, d]) => a + d, 0))}, longest ${ms(Math.max(0, ...pauses.map(([, d]) => d)))}`);
    }
    // WebKit's own check of the web process's memory (every 30 s unless the window sets it) reads all of
    // /proc/self/smaps on the page's thread.
    const checks = runs.flatMap((r) => stretchesIn(r.sampled, "show_smap"));
    if (withPerf)
      console.log(`    WebKit's memory check (/proc/self/smaps read on the page's thread): ${checks.length}×${checks.length ? `, ${checks.map(([, d]) => ms(d)).join(", ")}` : ""}`);
    // Each long frame gap: how long the page's thread was held in it, and by what.
    for (const r of runs)
      for (const [t, g] of r.gaps) {
        if (g <= Math.min(100, timeline)) continue;
        const end = t + g;
        const held = r.stalls.reduce((a, [s, d]) => a + overlap(t, end, s, s + d), 0);
        const pieces = new Map();
        for (const [m, s, d] of r.measures) {
          const o = overlap(t, end, s, s + d);
          if (o > 0) pieces.set(m.slice("tavrick:".length), (pieces.get(m.slice("tavrick:".length)) ?? 0) + o);
        }
        const paused = r.pauses.filter(([s, d]) => overlap(t, end, s, s + d) > 0);
        const inGc = paused.reduce((a, [s, d]) => a + overlap(t, end, s, s + d), 0);
        const marked = [...pieces.values()].reduce((a, b) => a + b, 0);
        const inCheck = stretchesIn(r.sampled, "show_smap").reduce((a, [s, d]) => a + overlap(t, end, s, s + d), 0);
        console.log(`    a frame gap of ${ms(g)}: the page's thread held ${ms(held)} of it; ${[...pieces].map(([m, o]) => `${m} ${ms(o)}`).join(", ") || "no marked piece"}${gc ? `, the collector ${ms(inGc)} (${paused.length} pauses)` : ""}${withPerf ? `, WebKit's memory check ${ms(inCheck)}` : ""}; held outside these ${ms(Math.max(0, held - marked - inGc - inCheck))}`);
        if (r.sampled.length > 0) {
          const seen = within(r.sampled, t, end);
          console.log(`      sampled ${seen.samples}×: ${seen.inner.join("; ")}`);
          if (process.env.BENCH_PERF_OUT)
            fs.appendFileSync(process.env.BENCH_PERF_OUT, `gap ${g} ms (${name})\n${seen.stacks.map((f) => f.join("\n")).join("\n--\n")}\n\n`);
        }
        if (g > timeline) {
          const near = (s, d) => s + d >= t - 300 && s <= end + 100;
          const events = [
            ...r.measures.filter(([, s, d]) => near(s, d)).map(([m, s, d]) => [s, d, m.slice("tavrick:".length)]),
            ...r.pauses.filter(([s, d]) => near(s, d)).map(([s, d, w]) => [s, d, `gc ${w}`]),
            ...r.stalls.filter(([s, d]) => near(s, d)).map(([s, d]) => [s, d, "held"]),
            ...r.gaps.filter(([s, d]) => near(s, d)).map(([s, d]) => [s, d, "frame gap"]),
          ].sort((a, b) => a[0] - b[0]);
          for (const [s, d, what] of events) console.log(`      ${(s - t).toFixed(0).padStart(6)} +${d.toFixed(1).padStart(6)} ${what}`);
        }
      }
    if (name === "quiet") continue;
    console.log(`    ${name} / quiet: medians ${(median(times) / median(quiet)).toFixed(2)}, p95 ${(p95(times) / p95(quiet)).toFixed(2)}; target (both ≤ 2.00, no gap over 100 ms): ${verdict(median(times) <= 2 * median(quiet) && p95(times) <= 2 * p95(quiet) && long.length === 0)}`);
    // Where the slow keys waited: the page's marked pieces that overlap each one's time.
    const slow = 2 * p95(quiet);
    const share = new Map();
    let slowKeys = 0;
    let unmarked = 0;
    // A slow key's time before its keydown while the page drew no frame was the page's thread's;
    // the rest of it before the keydown the shell's main thread's (the X event waits there).
    const split = { shell: 0, page: 0, after: 0 };
    // The same keys by the shell's own marks: xdotool and the X server, the X queue behind the
    // shell's main thread, the web process's way to the keydown.
    const road = { x: 0, queue: 0, web: 0, unmarked: 0 };
    for (const r of runs)
      for (const s of r.samples) {
        if (s.frame - s.sent <= slow) continue;
        slowKeys++;
        let stalled = 0;
        for (const [t, g] of r.gaps) stalled += Math.max(0, Math.min(s.down, t + g) - Math.max(s.sent, t + 17));
        split.page += stalled;
        split.shell += Math.max(0, s.down - s.sent - stalled);
        split.after += s.frame - s.down;
        if (s.gtk === undefined) road.unmarked++;
        else {
          const server = Math.max(s.sent, Math.min(s.gtk, s.xTime + xOffset));
          road.x += server - s.sent;
          road.queue += s.gtk - server;
          road.web += s.down - s.gtk;
        }
        let covered = 0;
        for (const [t, d] of r.pauses) {
          const o = overlap(s.sent, s.frame, t, t + d);
          if (o <= 0) continue;
          covered += o;
          share.set("tavrick:the collector", (share.get("tavrick:the collector") ?? 0) + o);
        }
        for (const [m, t, d] of r.measures) {
          const overlap = Math.min(s.frame, t + d) - Math.max(s.sent, t);
          if (overlap <= 0) continue;
          covered += overlap;
          share.set(m, (share.get(m) ?? 0) + overlap);
        }
        unmarked += Math.max(0, s.frame - s.sent - covered);
      }
    const pieces = runs.flatMap((r) => r.measures);
    const byName = new Map();
    for (const [m, , d] of pieces) {
      const e = byName.get(m) ?? { n: 0, total: 0, most: 0 };
      e.n++;
      e.total += d;
      e.most = Math.max(e.most, d);
      byName.set(m, e);
    }
    console.log(`    the page's marked pieces: ${[...byName].map(([m, e]) => `${m.slice("tavrick:".length)} ${e.n}× (longest ${ms(e.most)}, in all ${ms(e.total)})`).join("; ") || "none"}`);
    console.log(`    ${slowKeys} keys over ${ms(slow)}: before the keydown ${ms(split.shell)} with the page drawing (the shell's main thread, X) and ${ms(split.page)} with the page's thread held; keydown to frame ${ms(split.after)}`);
    console.log(`    ${slowKeys} keys over ${ms(slow)}, by the shell's marks: xdotool and the X server ${ms(road.x)}, in the X queue behind the shell's main thread ${ms(road.queue)}, the shell's main thread to the keydown (the web process) ${ms(road.web)}${road.unmarked ? `; ${road.unmarked} keys unmarked` : ""}`);
    console.log(`    ${slowKeys} keys over ${ms(slow)}: their time in ${[...share].map(([m, t]) => `${m.slice("tavrick:".length)} ${ms(t)}`).join(", ") || "no marked piece"}; outside any marked piece ${ms(unmarked)}`);
  }
} finally {
  gc?.stop();
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
