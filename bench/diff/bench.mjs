// The diff tab in the real window on a real worktree: a 5,000-line file with 40 hunks, a newly
// added 5,000-line file and 1,000 changed files in 100 folders. Times are taken in the page, from
// the user's action to the first animation frame that shows its result.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { clickRow, openDiffTab, script, setScope } from "../../e2e/diffTab.mjs";
import { App } from "../../e2e/harness.mjs";
import { fixtures, git, gitProject, useGitWs, writeFiles } from "../../e2e/gitWorkspaces.mjs";
import { load } from "../figures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
// BENCH_PARTS=select,scroll,treescroll,tree (all by default) runs only those parts.
const parts = new Set((process.env.BENCH_PARTS ?? "select,scroll,treescroll,tree").split(","));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-diff-bench-"));
process.env.WS_FAKE_DIR = path.join(scratch, "ws");
process.env.PATH = `${fixtures}:${process.env.PATH}`;
useGitWs(process.env.WS_FAKE_DIR);

const line = (i, tag) => `export const item${i} = { id: ${i}, name: "${tag} ${i}", on: true }; // note ${i}`;
const lines = (n, tag, change = () => false) =>
  Array.from({ length: n }, (_, i) => line(i, change(i) ? `${tag} changed` : tag)).join("\n") + "\n";
const many = (tag) => {
  const files = {};
  for (let d = 0; d < 100; d++) for (let f = 0; f < 10; f++) files[`many/dir${d}/file${f}.ts`] = lines(3, `${tag} ${d}/${f}`);
  return files;
};

const { dir } = gitProject(scratch, "big", { "z-hunks.ts": lines(5000, "v"), "a-small.ts": "export const a = 1;\n", ...many("v") });
const tree = path.join(scratch, "big-feat-bench");
git(dir, "worktree", "add", "-q", "-b", "feat/bench", tree);
writeFiles(tree, {
  "z-hunks.ts": lines(5000, "v", (i) => i % 125 === 60),
  "z-added.ts": lines(5000, "new"),
  "a-small.ts": "export const a = 2;\n",
  ...many("w"),
});
git(tree, "add", "-A");
git(tree, "commit", "-q", "-m", "bench changes");
writeFiles(tree, { "a-small.ts": "export const a = 3;\n" });

// The number of files the tree holds: its own count when it draws only the rows in view, else its
// file rows.
const treeFiles = `(() => {
  const tree = document.querySelector('[role=tree]');
  if (!tree) return 0;
  return tree.dataset.files !== undefined
    ? Number(tree.dataset.files)
    : tree.querySelectorAll('[role=treeitem]:not([aria-expanded])').length;
})()`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0)} ms`;

// Clicks a file's row and resolves with the time to the first frame showing its coloured diff,
// and its parts: from the click to diff_file asked, from its answer to the page's first change
// showing the file (its render and commit), from there to the frame that shows it coloured, and
// that frame's own time (to the next frame).
const selectToColouredFrame = (app, file, mode) =>
  app.driver.executeAsyncScript(
    `const [file, mode, done] = arguments;
     const row = [...document.querySelectorAll('[role=tree] [role=treeitem]')].find((r) => r.title === file);
     performance.clearMarks();
     const start = performance.now();
     const area = () => document.querySelector('[data-diff-area]');
     let committed = null;
     const watch = new MutationObserver(() => {
       if (committed === null && area()?.dataset.diffFile === file) committed = performance.now();
     });
     watch.observe(document.body, { subtree: true, childList: true, attributes: true });
     row.click();
     const shown = () => area()?.dataset.diffFile === file && !!area().querySelector('.' + mode + '-diff-view .hljs-keyword');
     const frame = () => requestAnimationFrame(() => {
       if (!shown()) return frame();
       const coloured = performance.now();
       requestAnimationFrame(() => {
         watch.disconnect();
         const asked = performance.getEntriesByName('tavrick:diff:file-asked').at(-1);
         const answered = performance.getEntriesByName('tavrick:diff:file-answered').at(-1);
         const end = performance.now();
         done({
           total: end - start,
           file: asked && answered ? answered.startTime - asked.startTime : 0,
           ask: asked ? asked.startTime - start : 0,
           render: answered && committed ? committed - answered.startTime : 0,
           toFrame: committed ? coloured - committed : 0,
           frame: end - coloured,
         });
       });
     });
     frame();`,
    file,
    mode,
  );

async function showFile(app, file) {
  await clickRow(app, file);
  await app.waitFor(`${file} shown`, () =>
    script(app, "return document.querySelector('[data-diff-area]')?.dataset.diffFile === arguments[0]", file),
  );
}

// Scrolls a screen a frame from the top to the end, and resolves with the frames' gaps (their
// count, median, how many over 33 ms) and, for the diff, the page's trace of each frame. `page`
// "diff" scrolls the diff area; "static rows" and "blank" lay a scroller of the same size and
// classes over it, holding the added file's lines as plain rows of the diff's look (in flow, no
// script, no inline style) or nothing of the same height, and take it away after.
const scrollEndToEnd = (app, page, mode) =>
  app.driver.executeAsyncScript(
    `const [page, mode, done] = arguments;
     const diff = document.querySelector('[data-diff-area]');
     const area = diff;
     let cleanup = () => {};
     if (page !== 'diff') {
       // The diff's own scroller, its rows taken out of the page and its scroll events kept from
       // the diff's listener: the same layer, size and place, with nothing of the diff drawn.
       const body = diff.querySelector('.diff-view');
       const height = body.offsetHeight;
       const inner = document.createElement('div');
       inner.className = body.className;
       inner.style.height = height + 'px';
       let style = null;
       if (page === 'static rows') {
         style = document.createElement('style');
         style.textContent =
           '.bench-row { display: flex; height: 20px; background: #e6ffec; contain: content }' +
           '.bench-row > .n { flex: none; width: 6ch; padding: 0 4px; text-align: right; background: #ccffd8; color: #52525b }' +
           '.bench-row > .s { flex: none; width: 3ch; text-align: center; color: #71717a }' +
           '.bench-row > .t { white-space: pre; padding-right: 16px }' +
           '.bench-row > .e { flex: 1 0 0; background: #fafafa; border-right: 1px solid #e4e4e7 }';
         document.head.append(style);
         const html = [];
         for (let i = 0; i < Math.floor(height / 20); i++) {
           const text = 'export const item' + i + ' = { id: ' + i + ', name: "new ' + i + '", on: true }; // note ' + i;
           const line = '<span class="n">' + (i + 1) + '</span><span class="s">+</span><span class="t">' + text + '</span>';
           html.push('<div class="bench-row">' + (mode === 'split' ? '<span class="e"></span>' : '<span class="n"></span>') + line + '</div>');
         }
         inner.innerHTML = html.join('');
       }
       const hold = (e) => e.target === diff && e.stopPropagation();
       window.addEventListener('scroll', hold, true);
       body.style.display = 'none';
       diff.append(inner);
       void diff.scrollHeight;
       cleanup = () => {
         inner.remove();
         style?.remove();
         body.style.display = '';
         window.removeEventListener('scroll', hold, true);
       };
     }
     area.scrollTop = 0;
     const end = area.scrollHeight - area.clientHeight;
     const step = Math.max(1, area.clientHeight);
     const gaps = [];
     const trace = { script: [], layout: [] };
     let scrolled = null;
     let last = null;
     const onScroll = () => (scrolled ??= performance.now());
     area.addEventListener('scroll', onScroll, { passive: true });
     const watch = new MutationObserver(() => {
       if (scrolled === null) return;
       const changed = performance.now();
       void area.firstElementChild?.getBoundingClientRect();
       void area.querySelector('[data-row]')?.getBoundingClientRect();
       trace.script.push(changed - scrolled);
       trace.layout.push(performance.now() - changed);
       scrolled = null;
     });
     watch.observe(area, { subtree: true, childList: true, attributes: true, characterData: true });
     const mid = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : 0);
     // Two frames first, so that the new page's first paint is not counted as a scroll frame.
     const start = () => requestAnimationFrame(() => requestAnimationFrame(frame));
     const frame = (t) => {
       if (last !== null) gaps.push(t - last);
       last = t;
       if (area.scrollTop >= end - 1) {
         watch.disconnect();
         area.removeEventListener('scroll', onScroll);
         cleanup();
         return done({ frames: gaps.length, slow: gaps.filter((g) => g > 33).length, height: end, median: mid(gaps), script: mid(trace.script), layout: mid(trace.layout) });
       }
       area.scrollTop = Math.min(end, area.scrollTop + step);
       requestAnimationFrame(frame);
     };
     start();`,
    page,
    mode,
  );

const app = await App.launch("bench-diff");
const report = [];
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  await openDiffTab(app, dir, "feat/bench", "base");
  await app.waitFor("the 1,003 files", () => script(app, `return ${treeFiles} === 1003`), 60000);

  // What the window's frames take with nothing to do: the floor under every figure below.
  const idle = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     const gaps = [];
     let last = null;
     const frame = (t) => {
       if (last !== null) gaps.push(t - last);
       last = t;
       if (gaps.length >= 120) return done(gaps.sort((a, b) => a - b));
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
  );
  report.push(
    `idle frames: median ${median(idle).toFixed(1)} ms, ${idle.filter((g) => g > 33).length} of ${idle.length} over 33 ms (load ${load()})`,
  );
  console.log(report.at(-1));

  for (const mode of parts.has("select") ? ["unified", "split"] : []) {
    await script(app, "[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", mode);
    // The targets are the page's share: the time less diff_file's.
    for (const [file, target] of [["z-hunks.ts", 150], ["z-added.ts", 800]]) {
      const times = [];
      const page = [];
      const parts = { ask: [], render: [], toFrame: [], frame: [] };
      for (let r = 0; r < rounds; r++) {
        await showFile(app, "a-small.ts");
        const t = await selectToColouredFrame(app, file, mode);
        times.push(t.total);
        page.push(t.total - t.file);
        for (const k of Object.keys(parts)) parts[k].push(t[k]);
      }
      const part = (k) => fmt(median(parts[k]));
      report.push(
        `${mode} ${file}: selection to coloured frame median ${fmt(median(times))}, worst ${fmt(Math.max(...times))}, page share (less diff_file) median ${fmt(median(page))} (click to diff_file asked ${part("ask")}, its answer to the file committed ${part("render")}, to the coloured frame ${part("toFrame")}, that frame ${part("frame")}) (target <= ${target} ms; load ${load()})`,
      );
      console.log(report.at(-1));
    }
  }

  if (parts.has("treescroll")) {
    const s = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const area = document.querySelector('[role=tree]').parentElement;
       area.scrollTop = 0;
       const end = area.scrollHeight - area.clientHeight;
       const gaps = [];
       let last = null;
       const frame = (t) => {
         if (last !== null) gaps.push(t - last);
         last = t;
         if (area.scrollTop >= end - 1) return done({ frames: gaps.length, median: [...gaps].sort((a, b) => a - b)[gaps.length >> 1] });
         area.scrollTop = Math.min(end, area.scrollTop + area.clientHeight);
         requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);`,
    );
    // The simplest rows the page has, for comparison with the diff's.
    report.push(`scroll the 1,003-file tree end to end, a screen a frame: median frame ${s.median.toFixed(1)} ms of ${s.frames}`);
    console.log(report.at(-1));
  }
  // Scrolling the added file a screen a frame, end to end, twice in each mode. Each frame's time
  // is split by the page's own trace: from the scroll event to the page's first change of the
  // diff after it (its handlers and the render they start), the style and layout of that change
  // (read at once, so the frame need not work them out), and the rest of the frame (painting and
  // compositing, what the idle work started). In the same run, the same scroll over two pages
  // that do nothing while scrolled, laid over the diff in a scroller of the same size and classes:
  // the added file's lines as static rows of the same look, all in the page from the start, and a
  // blank page of the same height. What those take is the window's repaint of a new screen, not
  // the diff's work.
  for (const mode of parts.has("scroll") ? ["unified", "split"] : []) {
    await script(app, "[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", mode);
    await showFile(app, "z-added.ts");
    await app.waitFor("z-added.ts coloured", () =>
      script(app, "return !!document.querySelector('[data-diff-area] .' + arguments[0] + '-diff-view .hljs-keyword')", mode),
    );
    for (let r = 0; r < 2; r++) {
      const runs = {};
      for (const page of ["diff", "static rows", "blank"]) runs[page] = await scrollEndToEnd(app, page, mode);
      const s = runs.diff;
      const share = (x) => `${((100 * x.slow) / x.frames).toFixed(1)} %`;
      report.push(
        `scroll z-added.ts ${mode} end to end (${s.height}px, a screen a frame): ${s.slow} of ${s.frames} frames over 33 ms = ${share(s)}, median frame ${s.median.toFixed(1)} ms (of which, medians: scroll to the page's change ${s.script.toFixed(1)} ms, its style and layout ${s.layout.toFixed(1)} ms) (target < 5 %; load ${load()})`,
        `  the same scroll, same run: static rows ${share(runs["static rows"])} over 33 ms, median frame ${runs["static rows"].median.toFixed(1)} ms; blank page ${share(runs.blank)}, median ${runs.blank.median.toFixed(1)} ms; the diff's median frame ${(s.median / runs["static rows"].median).toFixed(2)}× the static rows'`,
      );
      console.log(report.slice(-2).join("\n"));
    }
  }
  await script(app, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'unified').click()");

  // The tree after a list answer, both ways of the scope switch; the page's share leaves out the
  // core's time for the list and the wait for the frame.
  // Each switch starts with the panel at rest: the list and the file of the last switch answered
  // and shown.
  const atRest = () =>
    app.waitFor("the panel at rest", () =>
      script(
        app,
        `const list = performance.getEntriesByName('tavrick:diff:list-answered').at(-1);
         const file = performance.getEntriesByName('tavrick:diff:file-answered').at(-1);
         const asked = performance.getEntriesByName('tavrick:diff:file-asked').at(-1);
         return (!list || (!!file && file.startTime > list.startTime && (!asked || file.startTime > asked.startTime))) &&
           ![...document.querySelectorAll('span')].some((s) => s.textContent === 'loading…');`,
      ),
    );
  // The switch is made from a task of its own, as a user's choice arrives: WebKit runs a WebDriver
  // script with the page's promise reactions still queued and runs them at the checkpoint after
  // the first listener of an event the script dispatches, so an answer that came in just before
  // would be handled, and drawn, inside the switch.
  // Its times: from the change to the list asked for (the page's), to the list answered (the
  // core's), to the tree committed, to the page idle after it (its effects and what they
  // started), to the frame that shows the tree and the end of that frame's work. The share is the
  // page's: the change, and from the answer to the end of that frame, less the time the page sat
  // idle waiting for the frame. The former measure, to a second frame after the one showing the
  // tree, stands beside it: it counts a whole frame interval and whatever the page does before
  // that frame (a file answer drawn) as the switch's.
  const switches = { toHead: [], toBase: [] };
  const dropped = [];
  for (let r = 0; r < (parts.has("tree") ? rounds : 0); r++) {
    const plan = [["head", "toHead", 1], ["base:main", "toBase", 1003]];
    let again = false;
    for (let i = 0; i < plan.length; i += again ? 0 : 1) {
      const [key, name, rows] = plan[i];
      await atRest();
      const t = await app.driver.executeAsyncScript(
        `const [key, files, done] = arguments;
         const s = document.querySelector('select[aria-label=Compare]');
         const count = () => ${treeFiles};
         const mark = (name) => performance.getEntriesByName('tavrick:diff:' + name).at(-1)?.startTime;
         // The tree is drawn once its selected row is in view: a frame of other rows before the
         // tree scrolls to it is not the tree the switch shows.
         const selectionInView = () => {
           const row = document.querySelector('[role=treeitem][aria-selected=true]');
           if (!row) return true;
           const box = row.getBoundingClientRect();
           const view = row.closest('[role=tree]').parentElement.getBoundingClientRect();
           return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
         };
         setTimeout(() => {
           performance.clearMarks();
           const start = performance.now();
           s.value = key;
           s.dispatchEvent(new Event('change', { bubbles: true }));
           let committed = null;
           let idle = null;
           let waited = 0;
           let changed = 0;
           // The page is idle once a task posted after its last change to the window comes round
           // with no change in between. Idle stretches end where the page's next work begins: at
           // its next mark (an answer handled) or, without one, at the change that work made.
           const probe = () => {
             const seen = changed;
             const channel = new MessageChannel();
             channel.port1.onmessage = () => {
               if (seen === changed) idle ??= performance.now();
             };
             channel.port2.postMessage(0);
           };
           const busy = (at) => {
             if (idle === null) return;
             const began = performance.getEntriesByType('mark').map((m) => m.startTime).filter((t) => t > idle && t <= at);
             waited += Math.min(at, ...began) - idle;
             idle = null;
           };
           const watch = new MutationObserver(() => {
             changed++;
             if (committed === null && mark('list-answered') !== undefined && count() === files) committed = performance.now();
             if (committed === null) return;
             busy(performance.now());
             probe();
           });
           watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
           const frame = () => requestAnimationFrame(() => {
             if (performance.now() - start > 10000 && mark('list-asked') === undefined) {
               watch.disconnect();
               return done({ stuck: { count: count(), value: s.value, marks: performance.getEntriesByType('mark').map((m) => m.name) } });
             }
             if (mark('list-answered') === undefined || count() !== files || !selectionInView()) return frame();
             const shown = performance.now();
             const channel = new MessageChannel();
             channel.port1.onmessage = () => {
               const drawn = performance.now();
               requestAnimationFrame(() => {
                 watch.disconnect();
                 const asked = mark('list-asked');
                 const answered = mark('list-answered');
                 committed ??= shown;
                 if (idle !== null && idle < shown) waited += shown - idle;
                 const wait = waited;
                 done({
                   change: asked - start,
                   list: answered - asked,
                   commit: committed - answered,
                   settle: Math.max(0, shown - committed - wait),
                   frame: drawn - shown,
                   wait,
                   page: asked - start + (drawn - answered) - wait,
                   total: drawn - start,
                   drawn: drawn - answered,
                   second: performance.now() - start - (answered - asked),
                 });
               });
             };
             channel.port2.postMessage(0);
           });
           frame();
         }, 0);`,
        key,
        rows,
      );
      if (t.stuck) {
        dropped.push(`${name}: ${JSON.stringify(t.stuck)}`);
        console.log(`scope switch ${name} dropped: ${dropped.at(-1)}`);
        if (dropped.length > 3) throw new Error(`scope switches dropped: ${dropped.join("; ")}`);
        again = true;
        continue;
      }
      again = false;
      switches[name].push(t);
    }
  }
  if (parts.has("tree")) {
    const drawn = switches.toBase.map((t) => t.drawn);
    if (dropped.length) report.push(`scope switches whose list was never asked for: ${dropped.length}`);
    report.push(`1,003-file tree drawn after diff_list answers: median ${fmt(median(drawn))}, worst ${fmt(Math.max(...drawn))} (target <= 150 ms)`);
    const med = (list, k) => median(list.map((t) => t[k])).toFixed(1);
    for (const [name, list] of Object.entries(switches))
      report.push(
        `scope switch ${name}: page share median ${fmt(median(list.map((t) => t.page)))}, worst ${fmt(Math.max(...list.map((t) => t.page)))} (the change ${med(list, "change")}, answer to tree committed ${med(list, "commit")}, effects ${med(list, "settle")}, the frame ${med(list, "frame")}; not counted: diff_list ${med(list, "list")}, waiting for the frame ${med(list, "wait")}); to a second frame less diff_list (the former measure) ${fmt(median(list.map((t) => t.second)))} (target <= 50 ms)`,
      );
    console.log(report.slice(-3).join("\n"));

    await setScope(app, "base:main");
    await app.waitFor("the 1,003 files again", () => script(app, `return ${treeFiles} === 1003`));
    // The tree draws only the rows in view: back to its top, where the first folder's files are.
    await script(app, "document.querySelector('[role=tree]').parentElement.scrollTop = 0");
    await app.waitFor("the first folder's rows", () =>
      script(app, "return [...document.querySelectorAll('[role=treeitem]')].some((r) => r.title === 'many/dir0/file0.ts')"),
    );
    await showFile(app, "many/dir0/file0.ts");
    // A step's own work runs from the key to the end of what it makes the page do at once: the
    // handler, the render React flushes for it right after the event (its effects included) and
    // the style and layout of the tree, read after that flush. The time to the next task adds
    // whatever else was queued before it (a frame drawn in between, an earlier step's file).
    const steps = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const times = [];
       const tree = document.querySelector('[role=tree]');
       const next = (n) => {
         const row = document.querySelector('[role=treeitem][aria-selected=true]');
         const from = row.dataset.row;
         row.focus();
         const start = performance.now();
         row.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
         const handled = performance.now();
         queueMicrotask(() => {
           const now = document.querySelector('[role=treeitem][aria-selected=true]');
           const moved = !!now && now.dataset.row !== from;
           const rendered = performance.now();
           void tree.getBoundingClientRect().height;
           now?.getBoundingClientRect();
           const work = performance.now();
           const channel = new MessageChannel();
           channel.port1.onmessage = () => {
             times.push({ moved, work: work - start, handler: handled - start, render: rendered - handled, layout: work - rendered, task: performance.now() - start });
             if (n > 1) setTimeout(() => next(n - 1), 30);
             else done(times);
           };
           channel.port2.postMessage(0);
         });
       };
       next(60);`,
    );
    const late = steps.filter((t) => !t.moved).length;
    const part = (k) => median(steps.map((t) => t[k])).toFixed(1);
    report.push(
      `Down-arrow step in the 1,003-file tree: its own work median ${part("work")} ms, worst ${Math.max(...steps.map((t) => t.work)).toFixed(1)} ms (handler ${part("handler")}, render ${part("render")}, style and layout ${part("layout")}); to the next task median ${part("task")} ms${late ? `; ${late} steps drawn only after their flush` : ""} (target <= 16 ms median)`,
    );
    console.log(report.at(-1));
  }
} finally {
  await app.close();
}

const assets = path.resolve(here, "../../ui/dist/assets");
const gz = (name) => zlib.gzipSync(fs.readFileSync(path.join(assets, name))).length / 1000;
for (const prefix of ["index-", "DiffPanel-"])
  for (const name of fs.readdirSync(assets).filter((n) => n.startsWith(prefix) && (n.endsWith(".js") || n.endsWith(".css"))))
    report.push(`${name}: ${gz(name).toFixed(1)} kB gzip`);
report.push(`load average: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(report.slice(-5).join("\n"));
