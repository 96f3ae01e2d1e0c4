// Start-up of the page in the real window, median of BENCH_LAUNCHES launches: from the process's
// start (/proc) and from the navigation's start to the first animation frame of the first screen
// the gate shows, and from the navigation's start to the first frame of the sign-in screen and of
// the signed-in layout (page reloaded with canned account answers). First contentful paint from
// the process's start is also given, the one figure that any page (an older build's) has too.
// The first launch's time is split: process start → web process started → navigation start (the
// web process ready for the page) → page loaded (the entry script fetched and run) → first render
// → first frame. Beside each launch the same executable starts with the UI's blank page in place
// of the application's (TAVRICK_BARE_PAGE=1), the same window, web view and set-up: its start to
// that page's first frame is the reference for the whole start-up (BENCH_REFERENCE=0 leaves it
// out). The two launches of a pair take turns going first, so that neither always finds the
// machine's caches warmer. Also the entry script's gzipped size. Each figure beside its target.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { App } from "../../e2e/harness.mjs";

const launches = Number(process.env.BENCH_LAUNCHES ?? 10);
const here = path.dirname(fileURLToPath(import.meta.url));

// The process's start as epoch ms: its age (the kernel's clock since boot now, less the start it
// wrote in clock ticks since boot) taken from the wall clock now. Adding the start to /proc/stat's
// btime instead is off by up to a second: btime is rounded down to whole seconds.
function processStartMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(fields[19]);
  const hz = 100;
  const now = Date.now();
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return now - (uptime * 1000 - (ticks * 1000) / hz);
}

// The first of a process's descendants whose name starts with `comm`, or null.
function descendant(root, comm) {
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    try {
      if (pid !== root && fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith(comm)) return pid;
      queue.push(...fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
    } catch {}
  }
  return null;
}

// The web process among the application's descendants, and its start as epoch ms.
function webProcessStartMs(root) {
  const pid = descendant(root, "WebKitWebProces");
  return pid === null ? NaN : processStartMs(pid);
}

// The reference: the same executable with the blank page, to its web process, its navigation's
// start and the page's first frame, all from its process's start.
async function bareLaunch(i) {
  process.env.TAVRICK_BARE_PAGE = "1";
  let app;
  try {
    app = await App.launch(`bench-startup-bare-${i}`, { browser: { binary: path.join(here, "../../e2e/tavrick-under-test"), args: [] } });
  } finally {
    delete process.env.TAVRICK_BARE_PAGE;
  }
  try {
    const pid = await app.pid();
    const started = processStartMs(pid);
    const f = await firstFrame(app, "tavrick:first-frame:blank");
    return { web: webProcessStartMs(pid) - started, nav: f.origin - started, frame: f.origin + f.at - started };
  } finally {
    await app.close();
  }
}

// Page-side times since the navigation's start: the entry script's arrival and the first render.
const pageSteps = (app) =>
  app.driver.executeScript(`
    const entry = performance.getEntriesByType('resource').find((e) => /\\/assets\\/index-[^/]*\\.js$/.test(e.name));
    const nav = performance.getEntriesByType('navigation')[0];
    const render = performance.getEntriesByName('tavrick:first-render')[0];
    return { script: entry ? entry.responseEnd : null, dom: nav ? nav.domContentLoadedEventEnd : null, render: render ? render.startTime : null };`);

async function firstFrame(app, prefix = "tavrick:first-frame:") {
  return app.waitFor("a first frame", () =>
    app.driver.executeScript(
      `const m = performance.getEntriesByType('mark').find((e) => e.name.startsWith(arguments[0]));
       return m ? { name: m.name.slice(arguments[0].length), at: m.startTime, origin: performance.timeOrigin } : null;`,
      prefix,
    ), 20000);
}

const paint = (app) =>
  app.waitFor("the first contentful paint", () =>
    app.driver.executeScript(
      `const p = performance.getEntriesByName('first-contentful-paint')[0];
       return p ? { at: p.startTime, origin: performance.timeOrigin } : null;`,
    ), 20000);

async function reloadedFrame(app, connected) {
  await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected });
  await app.driver.navigate().refresh();
  await app.waitForPage();
  const want = connected ? "layout" : "sign-in";
  const frame = await firstFrame(app, `tavrick:first-frame:${want}`);
  return frame.at;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const baseline = process.env.BENCH_BASELINE === "1";
const withReference = !baseline && process.env.BENCH_REFERENCE !== "0";
const rows = {
  processToFirst: [], navToFirst: [], processToPaint: [], navToSignIn: [], navToLayout: [], web: [], nav: [], loaded: [], render: [],
  bareWeb: [], bareNav: [], bareFrame: [], ratio: [],
};
let firstName = "";

async function appLaunch(i) {
  const app = await App.launch(`bench-startup-${i}`);
  try {
    const pid = await app.pid();
    const started = processStartMs(pid);
    const p = await paint(app);
    rows.web.push(webProcessStartMs(pid) - started);
    rows.processToPaint.push(p.origin + p.at - started);
    if (baseline) return null;
    const f = await firstFrame(app);
    firstName = f.name;
    rows.processToFirst.push(f.origin + f.at - started);
    rows.navToFirst.push(f.at);
    const steps = await pageSteps(app);
    rows.nav.push(f.origin - started);
    rows.loaded.push(steps.dom ?? NaN);
    rows.render.push(steps.render ?? NaN);
    rows.navToSignIn.push(await reloadedFrame(app, false));
    rows.navToLayout.push(await reloadedFrame(app, true));
    return f.origin + f.at - started;
  } finally {
    await app.close();
  }
}

for (let i = 0; i < launches; i++) {
  if (!withReference) {
    await appLaunch(i);
    continue;
  }
  let own, bare;
  if (i % 2 === 0) {
    own = await appLaunch(i);
    bare = await bareLaunch(i);
  } else {
    bare = await bareLaunch(i);
    own = await appLaunch(i);
  }
  rows.bareWeb.push(bare.web);
  rows.bareNav.push(bare.nav);
  rows.bareFrame.push(bare.frame);
  rows.ratio.push(own / bare.frame);
}

const ms = (xs) => `${median(xs).toFixed(0)} ms`;
const target = (value, limit, unit = " ms") => `(target ≤ ${limit}${unit}: ${value <= limit ? "met" : "MISSED"})`;
const signInTarget = 300;
const ratioTarget = 1.2;
console.log(`launches: ${launches}${baseline ? " (baseline page: paint only)" : ""}; load average ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}`);
console.log(`process start → first contentful paint: ${ms(rows.processToPaint)}`);
if (!baseline) {
  console.log(`process start → first frame of the first screen (${firstName}): ${ms(rows.processToFirst)} ${target(median(rows.processToFirst), 1000)}`);
  if (withReference) {
    console.log(`  bare web view (same executable, window and set-up, blank page) → its first frame: ${ms(rows.bareFrame)}`);
    const pairs = median(rows.ratio);
    console.log(
      `  ratio to the bare start: ${pairs.toFixed(2)} (median of the launch pairs; ${(median(rows.processToFirst) / median(rows.bareFrame)).toFixed(2)} of the medians) ${target(pairs, ratioTarget, "")}`,
    );
  }
  console.log(`  process start → web process started: ${ms(rows.web)}`);
  console.log(`  → navigation start (web process ready for the page): +${(median(rows.nav) - median(rows.web)).toFixed(0)} ms (${ms(rows.nav)} from the process start)`);
  if (withReference)
    console.log(`    bare web view: web process started ${ms(rows.bareWeb)}, navigation start ${ms(rows.bareNav)}, first frame +${(median(rows.bareFrame) - median(rows.bareNav)).toFixed(0)} ms`);
  console.log(`  → page loaded (entry script run, DOMContentLoaded): +${ms(rows.loaded)}`);
  console.log(`  → first render: +${(median(rows.render) - median(rows.loaded)).toFixed(0)} ms (${ms(rows.render)} from the navigation start)`);
  console.log(`  → first frame: +${(median(rows.navToFirst) - median(rows.render)).toFixed(0)} ms (${ms(rows.navToFirst)} from the navigation start)`);
  const signInFirst = firstName === "sign-in" ? ` ${target(median(rows.navToFirst), signInTarget)}` : "";
  console.log(`navigation start → first frame of the first screen (${firstName}): ${ms(rows.navToFirst)}${signInFirst}`);
  console.log(`navigation start → first frame of the sign-in screen (reload): ${ms(rows.navToSignIn)} ${target(median(rows.navToSignIn), signInTarget)}`);
  console.log(`navigation start → first frame of the layout (reload, signed in): ${ms(rows.navToLayout)}`);
}
const dist = path.join(here, "../../ui/dist/assets");
const entry = fs.existsSync(dist) ? fs.readdirSync(dist).find((f) => /^index-.*\.js$/.test(f)) : null;
if (entry) {
  const kib = zlib.gzipSync(fs.readFileSync(path.join(dist, entry))).length / 1024;
  console.log(`entry script ${entry}: ${kib.toFixed(1)} KiB gzip (target ≤ 120 KiB: ${kib <= 120 ? "met" : "MISSED"})`);
}
