// Typing a review comment in the diff tab of a big workspace (BENCH_CHANGES changed files, 25,000,
// with ~120-byte paths) while its list refreshes, against the same typing quiet, in turns: while
// an agent writes BENCH_WRITES files (20,000) over BENCH_WRITE_SECONDS (20) into a folder git does
// not ignore, and while the list is reloaded (↻) again each time it arrives. Each key is timed in
// the page from its keydown to the first frame after the field took it. Also what a reload of
// the overview's counts sends: both lists against the two counts.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { listMarks, openCommentField, openDiffTab, script, treeFiles } from "../../e2e/diffTab.mjs";
import { App, cpuSeconds, quietDown, webProcess } from "../../e2e/harness.mjs";
import { bigWorkspace } from "./bigWorkspace.mjs";
import { figures, load, median, p95 } from "../figures.mjs";

const changes = Number(process.env.BENCH_CHANGES ?? 25000);
const writes = Number(process.env.BENCH_WRITES ?? 20000);
const writeSeconds = Number(process.env.BENCH_WRITE_SECONDS ?? 20);
const keys = Number(process.env.BENCH_KEYS ?? 100);
const rounds = Number(process.env.BENCH_ROUNDS ?? 2);
const { scratch, dir, tree, generate } = bigWorkspace("diff-refresh", changes);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const app = await App.launch("bench-diff-refresh");
try {
  await app.driver.manage().setTimeouts({ script: 600000 });
  const opened = performance.now();
  await openDiffTab(app, dir, "feat/bench", "head");
  await app.waitFor(`the ${changes} files`, async () => (await treeFiles(app)) === changes, { limit: 300000 });
  console.log(`load average: ${load()}; the tree of ${changes} files drawn ${((performance.now() - opened) / 1000).toFixed(1)} s after the tab was asked for`);

  // The overview's counts: both lists, against the two numbers.
  const sizes = await app.driver.executeAsyncScript(
    `const [path, done] = arguments;
     (async () => {
       const t0 = performance.now();
       const list = await window.__TAVRICK__.invoke('diff_list', { path, scope: { kind: 'head' } });
       const t1 = performance.now();
       let count = null;
       try { count = await window.__TAVRICK__.invoke('diff_count', { path, scope: { kind: 'head' } }); } catch (e) { count = String(e); }
       const t2 = performance.now();
       done({ bytes: JSON.stringify(list).length, entries: list.length, list: t1 - t0, count, countMs: t2 - t1 });
     })();`,
    tree,
  );
  console.log(`the head list: ${sizes.entries} entries, ${(sizes.bytes / 1e6).toFixed(1)} MB of JSON, ${sizes.list.toFixed(0)} ms to the page; its count alone: ${JSON.stringify(sizes.count)} in ${sizes.countMs.toFixed(0)} ms`);

  // The comment form under line 1 of a.ts, its field focused.
  await app.waitFor("a.ts shown", () => script(app, "return document.querySelector('[data-diff-area]')?.dataset.diffFile === 'a.ts'"));
  await openCommentField(app);
  await script(
    app,
    `const field = document.querySelector("textarea[placeholder='Comment for the agent…']");
     const probe = (window.__keyProbe = { pending: [], samples: [], gaps: [] });
     let last = null;
     const frame = (t) => { if (last !== null) probe.gaps.push(t - last); last = t; requestAnimationFrame(frame); };
     requestAnimationFrame(frame);
     window.addEventListener('keydown', (e) => { if (e.key.length === 1) probe.pending.push({ t0: performance.now() }); }, true);
     field.addEventListener('input', () => {
       const s = probe.pending.shift();
       if (!s) return;
       s.t1 = performance.now();
       requestAnimationFrame(() => { s.t2 = performance.now(); probe.samples.push(s); });
     });`,
  );
  const web = webProcess(await app.pid());
  const cpu = () => cpuSeconds(web);
  // `keys` keys, and on while `more` says so.
  const type = async (more = () => false) => {
    await script(app, "window.__keyProbe.samples = []; window.__keyProbe.pending = []; window.__keyProbe.gaps = []");
    const start = [performance.now(), cpu()];
    for (let i = 0; i < keys || more(); i++) {
      try {
        await app.driver.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
      } catch (error) {
        if (error?.name !== "WebDriverError") throw error;
      }
    }
    await sleep(1000);
    const { samples, gaps } = await script(app, "return window.__keyProbe");
    const seconds = (performance.now() - start[0]) / 1000;
    return { times: samples.map((s) => s.t2 - s.t0), gaps, cpu: (cpu() - start[1]) / seconds };
  };
  // Loads on their way at once, at most, over the marks since the last clear.
  const overlap = (names) => {
    let out = 0;
    let most = 0;
    for (const n of names) most = Math.max(most, (out += n === "asked" ? 1 : -1));
    return most;
  };

  const quiet = [];
  const writing = [];
  const reloading = [];
  const cpus = { quiet: [], writing: [], reloading: [] };
  const gaps = { quiet: [], writing: [], reloading: [] };
  let written = 0;
  let overlapMost = 0;
  for (let round = 0; round < rounds; round++) {
    await quietDown(web);
    const q = await type();
    quiet.push(...q.times);
    cpus.quiet.push(q.cpu);
    gaps.quiet.push(...q.gaps);

    await script(app, "performance.clearMarks()");
    const batch = 200;
    const goal = written + writes;
    let done = false;
    const writer = (async () => {
      for (; written < goal; written += batch) {
        generate("out", batch, written);
        await sleep((writeSeconds * 1000 * batch) / writes);
      }
      done = true;
    })();
    await sleep(2000);
    const w = await type(() => !done);
    writing.push(...w.times);
    cpus.writing.push(w.cpu);
    gaps.writing.push(...w.gaps);
    await writer;
    overlapMost = Math.max(overlapMost, overlap(await listMarks(app)));
    const want = changes + written;
    await app.waitFor("the list as git has it", async () => (await treeFiles(app)) === want, { limit: 300000 });

    // The list reloaded each time it arrives.
    await script(
      app,
      `const refresh = [...document.querySelectorAll('button')].find((b) => b.textContent === '↻');
       let last = performance.getEntriesByType('mark').filter((e) => e.name === 'tavrick:diff:list-answered').length;
       window.__reloading = setInterval(() => {
         const now = performance.getEntriesByType('mark').filter((e) => e.name === 'tavrick:diff:list-answered').length;
         if (now !== last) { last = now; refresh.click(); }
       }, 50);
       refresh.click();`,
    );
    await sleep(2000);
    const r = await type();
    reloading.push(...r.times);
    cpus.reloading.push(r.cpu);
    gaps.reloading.push(...r.gaps);
    await script(app, "clearInterval(window.__reloading)");
    console.error(`round ${round + 1}: quiet median ${median(q.times).toFixed(1)} ms, writing ${median(w.times).toFixed(1)} ms, reloading ${median(r.times).toFixed(1)} ms; load ${load()}`);
  }
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const verdict = (ok) => (ok ? "met" : "MISSED");
  console.log(`typing in the comment field, ${rounds} rounds of ${keys} keys, keydown to the next frame; load average ${load()}:`);
  console.log(`  quiet: ${figures(quiet)}; web process ${(mean(cpus.quiet) * 100).toFixed(0)} % of a core`);
  console.log(`  while ${writes} files are written over ${writeSeconds} s: ${figures(writing)}; web process ${(mean(cpus.writing) * 100).toFixed(0)} %; loads on their way at once, at most: ${overlapMost}`);
  console.log(`  while the list of ${changes}+ files is reloaded as it arrives: ${figures(reloading)}; web process ${(mean(cpus.reloading) * 100).toFixed(0)} %`);
  // Keys the driver sends wait for the page, so a frozen page takes few: its frames tell the rest.
  for (const [name, xs] of Object.entries(gaps))
    console.log(`  frames ${name}: ${xs.filter((g) => g > 100).length} of ${xs.length} over 100 ms, longest ${Math.max(...xs).toFixed(0)} ms, in all ${(xs.filter((g) => g > 100).reduce((a, b) => a + b, 0) / 1000).toFixed(1)} s`);
  for (const [name, xs] of [["writing", writing], ["reloading", reloading]])
    console.log(`  ${name} / quiet: medians ${(median(xs) / median(quiet)).toFixed(2)}, p95 ${(p95(xs) / p95(quiet)).toFixed(2)} (target ≤ 2.00: ${verdict(median(xs) <= 2 * median(quiet) && p95(xs) <= 2 * p95(quiet))})`);
} finally {
  await app.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
