// Sidebar figures in the real window with 50 projects × 20 workspaces × 2 tabs (the fake ws lists
// each project's worktrees): the first frame with the sidebar's rows after a page load; a filter
// keystroke typed through WebDriver, from the key event to its commit and to the next frame (and
// the one that empties the filter, when every row returns); one session's hook line on the
// socket, from its `attention-changed` to the commit and the next frame, with the rows whose DOM
// changed.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { App } from "../../e2e/harness.mjs";
import { listedProjects, settle } from "../listedProjects.mjs";

const verdict = (ok) => (ok ? "met" : "MISSED");

const projects = Number(process.env.BENCH_PROJECTS ?? 50);
const perProject = Number(process.env.BENCH_WORKSPACES ?? 20);
const tabsPer = Number(process.env.BENCH_TABS ?? 2);
const loads = Number(process.env.BENCH_LOADS ?? 5);
const rounds = Number(process.env.BENCH_ROUNDS ?? 10);

const { scratch, dirs } = listedProjects("sidebar", projects, perProject);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
const ms = (v) => `${v.toFixed(1)} ms`;

async function reload(app) {
  await app.driver.executeScript("window.__oldPage = true; location.reload()");
  await app.waitFor("the new page", async () => {
    try {
      return await app.driver.executeScript("return !window.__oldPage && !!document.querySelector('[data-sidebar]')");
    } catch {
      return false;
    }
  });
}

const mark = (app, name) =>
  app.waitFor(name, () =>
    app.driver.executeScript(
      "return performance.getEntriesByName('tavrick:first-frame:' + arguments[0])[0]?.startTime ?? null",
      name,
    ), 120000);

function hookLine(home, session, hook, payload) {
  const root = path.join(home, ".local/share");
  const folder = fs.readdirSync(root).find((d) => fs.existsSync(path.join(root, d, "kestrin.sock")));
  return new Promise((resolve, reject) => {
    const c = net.createConnection(path.join(root, folder, "kestrin.sock"), () =>
      c.end(`${JSON.stringify({ session: String(session), hook, payload })}\n`),
    );
    c.on("error", reject);
    c.on("close", resolve);
  });
}

const app = await App.launch("bench-sidebar");
try {
  await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true }, 100000);
  const setUp = Date.now();
  const sessionIds = await app.driver.executeAsyncScript(
    `const [dirs, tabsPer, done] = arguments;
     const call = (cmd, args) => window.__TAVRICK__.invoke(cmd, args);
     (async () => {
       const sessions = [];
       for (const dir of dirs) {
         const p = await call("projects_add", { path: dir });
         const list = await call("workspaces_refresh", { projectId: p.id });
         const made = await Promise.all(list.flatMap((w) => Array.from({ length: tabsPer }, () =>
           call("sessions_create", { session: { workspace_id: w.id, kind: "shell", cwd: w.path, command: null, agent: null,
             claude_session_uuid: null, initial_prompt: null, parent_session_id: null, notepad_id: null } }))));
         sessions.push(...made.map((s) => s.id));
       }
       done(sessions);
     })().catch((e) => done({ error: String(e?.message ?? JSON.stringify(e)) }));`,
    dirs,
    tabsPer,
  );
  if (!Array.isArray(sessionIds)) throw new Error(`set-up: ${JSON.stringify(sessionIds)}`);
  console.log(`set-up: ${projects} projects, ${projects * perProject} workspaces, ${sessionIds.length} tabs in ${((Date.now() - setUp) / 1000).toFixed(1)} s`);
  await app.invoke("shell:window_set_resizable", { value: true });
  await app.invoke("shell:window_set_min_size", { width: null, height: null });
  await app.invoke("shell:window_set_size", { width: 1200, height: 780 });

  const rowsFrame = [];
  const tabsFrame = [];
  for (let i = 0; i < loads; i++) {
    await reload(app);
    rowsFrame.push(await mark(app, "sidebar-rows"));
    tabsFrame.push(await mark(app, "sidebar-tabs"));
    await settle();
  }
  // The core's share of the first rows: the project list, then every project's workspaces at once.
  const answers = [];
  for (let i = 0; i < loads; i++)
    answers.push(
      await app.driver.executeAsyncScript(
        `const done = arguments[0];
         const call = (cmd, args) => window.__TAVRICK__.invoke(cmd, args);
         const t0 = performance.now();
         call("projects_list", {})
           .then((list) => Promise.all(list.map((p) => call("workspaces_list", { projectId: p.id }))))
           .then(() => done(performance.now() - t0), () => done(-1));`,
      ),
    );
  const layoutFrame = await app.driver.executeScript(
    "return performance.getEntriesByName('tavrick:first-frame:layout')[0]?.startTime ?? null",
  );
  const counts = await app.driver.executeScript(
    "return [document.querySelectorAll('[data-workspace-row]').length, document.querySelectorAll('[data-tab-row]').length]",
  );
  console.log(`rows drawn (the ones near the view): ${counts[0]} workspaces, ${counts[1]} tabs`);
  console.log(`first frame with the sidebar's rows after navigation start: median ${ms(median(rowsFrame))}, worst ${ms(worst(rowsFrame))} over ${loads} loads (target <= 400 ms: ${verdict(median(rowsFrame) <= 400)})`);
  console.log(`of which: first frame of the layout ${ms(layoutFrame)} (last load); projects_list + workspaces_list answers ${ms(median(answers))}`);
  console.log(`first frame with every tab list: median ${ms(median(tabsFrame))}, worst ${ms(worst(tabsFrame))}`);

  // Each key: its event's time, the first change of the sidebar's DOM after it, and the next frame.
  await app.driver.executeScript(`
    const input = document.querySelector("input[aria-label='Filter workspaces']");
    const sidebar = document.querySelector('[data-sidebar]');
    window.__keys = [];
    input.addEventListener('input', () => {
      const sample = window.__keys[window.__keys.length - 1];
      if (sample && sample.input === null) sample.input = performance.now();
    }, true);
    input.addEventListener('keydown', (e) => {
      const sample = { t0: e.timeStamp, input: null, commit: null, layout: null, frame: null, value: null };
      window.__keys.push(sample);
      const seen = new MutationObserver(() => {
        if (sample.commit !== null) return;
        sample.commit = performance.now();
        seen.disconnect();
        // The commit's style and layout, read at once so that the frame need not work them out.
        void sidebar.querySelector('[data-project-list]')?.scrollHeight;
        sample.layout = performance.now();
        requestAnimationFrame(() => {
          sample.frame = performance.now();
          sample.value = input.value;
        });
      });
      seen.observe(sidebar, { childList: true, subtree: true, characterData: true, attributes: true });
    }, true);
    input.focus();`);
  const typed = [];
  const emptied = [];
  const press = async (key, into) => {
    const before = await app.driver.executeScript("return window.__keys.length");
    await app.driver.actions().sendKeys(key).perform();
    const s = await app.waitFor("the key's frame", () =>
      app.driver.executeScript("const s = window.__keys[arguments[0]]; return s && s.frame !== null ? s : null", before), 20000);
    into.push(s);
  };
  for (let r = 0; r < rounds; r++) {
    for (const k of ["w", "0", "7"]) await press(k, typed);
    await press("\uE003", typed);
    await press("\uE003", typed);
    await press("\uE003", emptied);
  }
  const frameOf = (xs) => xs.map((s) => s.frame - s.t0);
  const commitOf = (xs) => xs.map((s) => s.commit - s.t0);
  console.log(`filter keystroke, key event → next frame: median ${ms(median(frameOf(typed)))}, worst ${ms(worst(frameOf(typed)))} (${typed.length} keys; target <= 16 ms: ${verdict(median(frameOf(typed)) <= 16)})`);
  console.log(`filter keystroke, key event → commit: median ${ms(median(commitOf(typed)))} (key event → input event ${ms(median(typed.map((s) => (s.input ?? s.t0) - s.t0)))}); then its style and layout ${ms(median(typed.map((s) => s.layout - s.commit)))}, then to the next frame's callbacks ${ms(median(typed.map((s) => s.frame - s.layout)))} (the wait for the frame; its painting comes after)`);
  console.log(`emptying the filter, key event → next frame: median ${ms(median(frameOf(emptied)))}, worst ${ms(worst(frameOf(emptied)))} (${emptied.length} times; target <= 100 ms: ${verdict(median(frameOf(emptied)) <= 100)})`);
  console.log(`emptying the filter, key event → commit: median ${ms(median(commitOf(emptied)))}`);

  // The floor under both figures below, in the same window: from a task that changes one letter
  // of the footer's text to the next frame (the wait for the frame and the window's repaint of a
  // small change).
  const floor = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const footer = document.querySelector('[data-sidebar] footer');
    const mark = document.createElement('span');
    mark.className = 'text-[10px] text-zinc-400';
    footer.prepend(mark);
    const times = [];
    const next = () => setTimeout(() => {
      const t0 = performance.now();
      mark.textContent = times.length % 2 ? 'a' : 'b';
      requestAnimationFrame(() => {
        times.push(performance.now() - t0);
        if (times.length < 40) next();
        else (mark.remove(), done(times));
      });
    }, 30);
    next();`);
  console.log(`a one-letter change in the sidebar → next frame (the floor): median ${ms(median(floor))}, worst ${ms(worst(floor))}`);

  // One session's hook line: rows touched from its agent-status on, and the repaint after its
  // attention-changed.
  await app.driver.executeScript(`
    const sidebar = document.querySelector('[data-sidebar]');
    const rowOf = (n) => (n.nodeType === 1 ? n : n.parentElement)?.closest('[data-tab-row], [data-waiting-row], [data-pinned-row], [data-workspace-row], [data-project-id] > div, section, footer');
    window.__hooks = [];
    let current = null;
    const watch = new MutationObserver((records) => {
      if (!current) return;
      for (const r of records) {
        const row = rowOf(r.target);
        if (row) current.rows.add(row);
        if (current.changed !== null && current.commit === null) {
          current.commit = performance.now();
          void sidebar.querySelector('[data-project-list]')?.scrollHeight;
          current.layout = performance.now();
          const c = current;
          requestAnimationFrame(() => (c.frame = performance.now()));
        }
      }
    });
    watch.observe(sidebar, { childList: true, subtree: true, characterData: true, attributes: true });
    window.__TAVRICK__.listen('agent-status', () => {
      if (current && current.frame === null) return;
      current = { status: performance.now(), changed: null, commit: null, layout: null, frame: null, rows: new Set() };
      window.__hooks.push(current);
    });
    window.__TAVRICK__.listen('attention-changed', () => {
      if (current && current.changed === null) current.changed = performance.now();
    });
    window.__hookRows = () => window.__hooks.map((h) => ({ changed: h.changed, commit: h.commit, layout: h.layout, frame: h.frame, rows: h.rows.size }));`);
  const hooks = [];
  for (let r = 0; r < rounds; r++) {
    const session = sessionIds[Math.floor(((r + 0.5) / rounds) * sessionIds.length)];
    await hookLine(app.home, session, "PermissionRequest", { tool_name: "Bash", tool_input: { description: `round ${r}` } });
    const h = await app.waitFor("the repaint", () =>
      app.driver.executeScript("const h = window.__hookRows()[arguments[0]]; return h && h.frame !== null ? h : null", r), 20000);
    await new Promise((res) => setTimeout(res, 300));
    hooks.push((await app.driver.executeScript("return window.__hookRows()[arguments[0]]", r)));
  }
  const repaint = hooks.map((h) => h.frame - h.changed);
  const commit = hooks.map((h) => h.commit - h.changed);
  console.log(`attention-changed → next frame: median ${ms(median(repaint))}, worst ${ms(worst(repaint))} (${hooks.length} sessions; target <= 16 ms: ${verdict(median(repaint) <= 16)})`);
  console.log(`attention-changed → commit: median ${ms(median(commit))}; then its style and layout ${ms(median(hooks.map((h) => h.layout - h.commit)))}, then to the next frame's callbacks ${ms(median(hooks.map((h) => h.frame - h.layout)))} (the wait for the frame; its painting comes after)`);
  console.log(`sidebar rows whose DOM changed per hook line: ${hooks.map((h) => h.rows).join(", ")}`);
  console.log(`machine load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}, ${os.cpus().length} CPUs`);
} finally {
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
