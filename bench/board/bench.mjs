// Board refresh figures in the real window, signed in for real to the account stand-in, whose demo
// board is seeded with 200 more tasks, 50 of them in progress without a link (so each needs its
// details): the page's parsing of the lists, the time from the refresh call to the tasks in the
// store, the page's share of each detail load (sending the call, reading and storing its answer),
// and the longest frame from the call until the last detail is stored (beside the longest of an
// idle window and the page's own longest pause), with the overview of a task's workspace showing
// the board's card. Each refresh starts from empty caches; times are the
// page's own measures (performance.now).
import os from "node:os";
import { App } from "../../e2e/harness.mjs";
import { git, gitProject, gitWorkspacesScratch, signIn, worktreeOf } from "../../e2e/gitWorkspaces.mjs";
import { figures, load } from "../figures.mjs";

const tasks = Number(process.env.BENCH_TASKS ?? 200);
const inProgress = Number(process.env.BENCH_IN_PROGRESS ?? 50);
const rounds = Number(process.env.BENCH_ROUNDS ?? 10);

// A figure beside its target ("≤ N ms", every sample), with how many samples miss it. The page's
// clock counts whole milliseconds, so the mean is given too.
function line(what, xs, target) {
  if (xs.length === 0) throw new Error(`no samples of ${what}`);
  const limit = Number.parseFloat(target.replace(/[^\d.]/g, ""));
  const over = xs.filter((x) => x > limit).length;
  const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
  const verdict = over === 0 ? "met" : `MISSED by ${over} of ${xs.length}`;
  console.log(`${what}: ${figures(xs)}, mean ${mean.toFixed(2)} ms; target ${target} → ${verdict}`);
}

const { scratch } = gitWorkspacesScratch("bench-board");
const { dir } = gitProject(scratch, "demo");
// A workspace of the board's task DEMO-T2, whose overview card shows the board while it refreshes.
const branch = "fix/the-crash-on-empty-input-DEMO-T2";
git(dir, "worktree", "add", "-q", "-b", branch, worktreeOf(dir, branch), "main");

const app = await App.launch("bench-board", { account: true });
try {
  console.log(`machine load average at start: ${load()}, ${os.cpus().length} CPUs`);
  await signIn(app);
  const project = await app.invoke("projects_add", { path: dir });
  if (!project.ok) throw new Error(`set-up: ${JSON.stringify(project.value)}`);
  await app.invoke("projects_set_vantorel_key", { projectId: project.value.id, key: "DEMO" });
  await app.account.control("seed", { tasks, in_progress: inProgress });
  const workspace = (await app.invoke("workspaces_refresh", { projectId: project.value.id })).value.find((w) => w.branch === branch);
  await app.reload();
  await app.waitFor("the task's workspace", () =>
    app.driver.executeScript(
      `const row = document.querySelector("[data-workspace-row='" + arguments[0] + "'] button");
       row?.click();
       return !!row;`,
      workspace.id,
    ),
  );
  await app.waitFor("the task card", () =>
    app.driver.executeScript(
      `const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Overview'));
       tab?.click();
       return document.querySelector('[data-task-card]')?.textContent.includes('DEMO-T2') ?? false;`,
    ),
  );

  // The longest frame of an idle window for `ms`: what the machine alone gives.
  const idleFrame = (ms) =>
    app.driver.executeAsyncScript(
      `const [ms, done] = arguments;
       let last = null, longest = 0;
       const end = performance.now() + ms;
       const frame = (t) => {
         if (last !== null) longest = Math.max(longest, t - last);
         last = t;
         if (t < end) requestAnimationFrame(frame);
         else done(longest);
       };
       requestAnimationFrame(frame);`,
      ms,
    );

  // The card's own first refresh is over before the rounds begin.
  await app.waitFor("the card's refresh", () =>
    app.driver.executeScript("return performance.getEntriesByName('tavrick:board:detail').length >= arguments[0]", inProgress),
  );

  const runs = [];
  const idle = [];
  for (let i = 0; i < rounds; i++) {
    const run = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       performance.clearMeasures();
       let last = performance.now(), longest = 0, running = true;
       const frame = (t) => {
         longest = Math.max(longest, t - last);
         last = t;
         if (running) requestAnimationFrame(frame);
       };
       requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
       const started = performance.now();
       // The page's own pauses: a message loop runs whenever the page's thread is free.
       let tick = started, stall = 0;
       const loop = new MessageChannel();
       loop.port1.onmessage = () => {
         const t = performance.now();
         stall = Math.max(stall, t - tick);
         tick = t;
         if (running) loop.port2.postMessage(0);
       };
       loop.port2.postMessage(0);
       window.__tavrickBoard.refresh("DEMO").then(
         () => requestAnimationFrame(() => {
           running = false;
           const of = (name) => performance.getEntriesByName(name).map((e) => e.duration);
           done({
             parse: of("tavrick:board:parse"),
             stored: of("tavrick:board:stored"),
             details: of("tavrick:board:detail"),
             longestFrame: longest,
             stall,
             total: performance.now() - started,
           });
         }),
         (e) => done({ error: String(e?.message ?? JSON.stringify(e)) }),
       );`,
    );
    if (run.error || run.stored.length !== 1) throw new Error(`refresh: ${JSON.stringify(run)}`);
    runs.push(run);
    idle.push(await idleFrame(run.total));
  }
  console.log(`set-up: ${tasks} seeded tasks, ${inProgress} in progress without a link; ${rounds} refreshes`);
  console.log(`detail loads per refresh: ${runs[0].details.length}`);
  line("parsing (lists of tasks and milestones)", runs.map((r) => r.parse.reduce((a, b) => a + b, 0)), "≤ 10 ms");
  line("call → tasks stored", runs.map((r) => r.stored[0]), "≤ 150 ms");
  line("page's share of a detail load", runs.flatMap((r) => r.details), "≤ 2 ms");
  line("longest frame from the call to the last detail", runs.map((r) => r.longestFrame), "≤ 50 ms");
  console.log(`for comparison, the longest frame of as long an idle window: ${figures(idle)}`);
  console.log(`the page's longest pause meanwhile (its thread busy): ${figures(runs.map((r) => r.stall))}`);
  console.log(`refresh with all details: ${figures(runs.map((r) => r.total))}`);
  console.log(`machine load average at end: ${load()}`);
} finally {
  await app.close();
}
