// Command palette figures in the real window with 50 projects × 20 workspaces (the fake ws lists
// each project's worktrees): Ctrl+Shift+K pressed as a real X key, from the menu event reaching the
// page to the first frame that shows the palette's entries; a filter keystroke typed through
// WebDriver, from its key event to the next frame.
import { execFileSync } from "node:child_process";
import os from "node:os";
import { App } from "../../e2e/harness.mjs";
import { listedProjects, settle } from "../listedProjects.mjs";

const projects = Number(process.env.BENCH_PROJECTS ?? 50);
const perProject = Number(process.env.BENCH_WORKSPACES ?? 20);
const opens = Number(process.env.BENCH_OPENS ?? 10);
const keystrokes = Number(process.env.BENCH_KEYS ?? 30);

const { dirs } = listedProjects("palette", projects, perProject);

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const ms = (v) => `${v.toFixed(1)} ms`;
const verdict = (ok) => (ok ? "met" : "MISSED");
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const script = (app, body, ...args) => app.driver.executeScript(body, ...args);

const app = await App.launch("bench-palette");
try {
  await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true }, 100000);
  const added = await app.driver.executeAsyncScript(
    `const [dirs, done] = arguments;
     const call = (cmd, args) => window.__TAVRICK__.invoke(cmd, args);
     (async () => {
       let n = 0;
       for (const dir of dirs) {
         const p = await call("projects_add", { path: dir });
         n += (await call("workspaces_refresh", { projectId: p.id })).length;
       }
       done(n);
     })().catch((e) => done({ error: String(e?.message ?? JSON.stringify(e)) }));`,
    dirs,
  );
  if (typeof added !== "number") throw new Error(`set-up: ${JSON.stringify(added)}`);
  await app.driver.executeScript("window.__oldPage = true; location.reload()");
  await app.waitFor("the sidebar", async () => {
    try {
      return await script(app, "return !window.__oldPage && document.querySelectorAll('[data-workspace-row]').length > 0");
    } catch {
      return false;
    }
  }, 120000);
  await app.normalWindow();
  // The page's refresh after the load (a ws run per project) is over before the first opening.
  await settle();
  console.log(`set-up: ${projects} projects, ${added} workspaces`);

  // The page notes when the menu event arrives and the first frame after entries are in the list.
  await script(
    app,
    `window.__opens = [];
     window.__TAVRICK__.listen('menu', (id) => {
       if (id !== 'command-palette') return;
       const t0 = performance.now();
       // The commit that brings the first entries into the document, apart from the frame.
       let commit = null;
       const seen = new MutationObserver(() => {
         if (commit === null && document.querySelector('[cmdk-item]')) {
           commit = performance.now() - t0;
           seen.disconnect();
         }
       });
       seen.observe(document.body, { childList: true, subtree: true });
       // Called at each frame's start: the first that finds entries in the list paints them.
       const look = () => {
         const entries = document.querySelectorAll('[cmdk-item]').length;
         if (entries > 0) {
           seen.disconnect();
           window.__opens.push({ ms: performance.now() - t0, commit: commit ?? performance.now() - t0, entries });
         } else requestAnimationFrame(look);
       };
       look();
     });`,
  );
  const opened = [];
  for (let i = 0; i < opens; i++) {
    press(app, "ctrl+shift+k");
    await app.waitFor("the palette drawn", async () => (await script(app, "return window.__opens.length")) > i, 30000);
    press(app, "Escape");
    await app.waitFor("the palette closed", async () => !(await script(app, "return !!document.querySelector('[cmdk-dialog]')")));
  }
  for (const o of await script(app, "return window.__opens")) opened.push(o);

  press(app, "ctrl+shift+k");
  await app.waitFor("the palette", () => script(app, "return document.activeElement?.hasAttribute('cmdk-input') ?? false"));
  await script(
    app,
    `window.__keys = [];
     window.__commits = [];
     const list = document.querySelector('[cmdk-list]');
     document.querySelector('[cmdk-input]').addEventListener('keydown', (e) => {
       const t0 = performance.now();
       const sample = { commit: null };
       const seen = new MutationObserver(() => {
         sample.commit = performance.now() - t0;
         seen.disconnect();
       });
       seen.observe(list, { childList: true, subtree: true, characterData: true, attributes: true });
       requestAnimationFrame(() => setTimeout(() => {
         seen.disconnect();
         window.__commits.push(sample.commit ?? 0);
         window.__keys.push(performance.now() - t0);
       }));
     });`,
  );
  // Typed and erased again, so each keystroke filters the thousand entries anew.
  const text = "p1w0";
  for (let i = 0; i < keystrokes; i++) {
    const key = i % 8 < 4 ? text[i % 4] : "\uE003";
    await app.driver.actions().sendKeys(key).perform();
    await app.waitFor("the frame after the key", async () => (await script(app, "return window.__keys.length")) > i);
  }
  const keys = await script(app, "return window.__keys");
  const commits = await script(app, "return window.__commits");

  const openMs = opened.map((o) => o.ms);
  const openCommit = opened.map((o) => o.commit);
  console.log(`entries in the first frame: ${opened[0]?.entries} of ${added + 4} and more`);
  console.log(`accelerator → first frame with entries: median ${ms(median(openMs))}, worst ${ms(Math.max(...openMs))}, first ${ms(openMs[0])} (${openMs.length} opens; target median <= 100 ms: ${verdict(median(openMs) <= 100)})`);
  console.log(`accelerator → commit of the first entries: median ${ms(median(openCommit))}`);
  console.log(`filter keystroke → next frame: median ${ms(median(keys))} (target <= 16 ms: ${verdict(median(keys) <= 16)}), p95 ${ms(p95(keys))} (target <= 33 ms: ${verdict(p95(keys) <= 33)}) (${keys.length} keys)`);
  console.log(`filter keystroke → commit: median ${ms(median(commits))}, p95 ${ms(p95(commits))}`);
  console.log(`machine load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}, ${os.cpus().length} CPUs`);
} finally {
  await app.close();
}
