// Finishing a workspace in the real window, on a real worktree with a bare origin: the merge dialog
// of a pushed branch counts the commits the merge brings into the base, names only what a plain
// project's workspace holds, and a merge that deletes the workspace leaves no process of its
// terminals (the shell and the agent, looked up in /proc, not in the page).
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { App } from "../harness.mjs";
import { git, gitIdentity, gitProject, gitWorkspacesScratch, signIn, worktreeOf, writeFiles } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("finish");
// The merge commit the workspace tool makes in the main checkout needs an identity.
Object.assign(process.env, gitIdentity);

const click = (app, css) => app.driver.executeScript(`document.querySelector(arguments[0]).click()`, css);
const dialogText = (app) =>
  app.driver.executeScript("return document.querySelector('[role=alertdialog]')?.textContent ?? null");

// A process as /proc says: its state, its parent and its start (clock ticks since boot), which
// tells it from a later process given the same pid; null once it is gone.
function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, ppid, ...rest] = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { state, ppid: Number(ppid), start: rest[17] };
  } catch {
    return null;
  }
}
// Whether the process seen as `seen` still runs; a zombie has ended too.
function runs(seen) {
  const now = stat(seen.pid);
  return !!now && now.state !== "Z" && now.start === seen.start;
}
function descends(pid, ancestor) {
  for (let p = pid; p > 1; ) {
    const info = stat(p);
    if (!info || info.state === "Z") return false;
    if (info.ppid === ancestor) return true;
    p = info.ppid;
  }
  return false;
}
// The processes of the application's terminals in `folder`: its descendants there that carry a
// terminal's id. The core's own git calls run there too, and without it.
function terminalProcesses(folder, appPid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    try {
      if (fs.readlinkSync(`/proc/${entry}/cwd`) !== folder) continue;
      const session = /(?:^|\0)KESTRIN_SESSION=([^\0]*)/.exec(fs.readFileSync(`/proc/${entry}/environ`, "utf8"))?.[1];
      const seen = stat(pid);
      if (session && seen && descends(pid, appPid)) out.push({ pid, start: seen.start, session });
    } catch {
      // gone, or not ours
    }
  }
  return out;
}
const sessions = (processes) => new Set(processes.map((p) => p.session));

test("a merge finish counts the pushed branch's commits and ends the terminals of the workspace it deletes", async () => {
  const { dir } = gitProject(scratch, "shop");
  const tree = worktreeOf(dir, "feat/two");
  git(dir, "worktree", "add", "-q", "-b", "feat/two", tree, "main");
  for (const name of ["one", "two"]) {
    writeFiles(tree, { [`${name}.txt`]: `${name}\n` });
    git(tree, "add", "-A");
    git(tree, "commit", "-q", "-m", name);
  }
  // Pushed: nothing is left to push, both commits are still to merge.
  git(tree, "push", "-q", "-u", "origin", "feat/two");

  const app = await App.launch("finish");
  let processes = [];
  try {
    await app.step("open", async () => {
      await signIn(app);
      const project = await app.invokeOk("projects_add", { path: dir });
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      const workspace = list.find((w) => w.path === tree);
      assert.ok(workspace, JSON.stringify(list));
      await app.reload();
      await app.waitFor("the worktree's row", () =>
        app.driver.executeScript(
          `const b = document.querySelector("[data-workspace-row='${workspace.id}'] button"); b?.click(); return !!b`,
        ),
      );
      await app.waitFor("the workspace in view", () =>
        app.driver.executeScript("return document.querySelector('header h1 + div p')?.textContent === 'feat/two'"),
      );
    });

    await app.step("terminals", async () => {
      const appPid = await app.pid();
      await app.invoke("shell:test_menu", { id: "new-shell-tab" });
      await app.waitFor("the shell", () => sessions(terminalProcesses(tree, appPid)).size === 1);
      await app.invoke("shell:test_menu", { id: "new-agent-tab" });
      // The agent itself runs once it has logged its start; what starts it comes and goes before.
      const logged = () => {
        const text = fs.existsSync(agentLog) ? fs.readFileSync(agentLog, "utf8") : "";
        return text.split("\n").slice(0, -1).map((line) => JSON.parse(line).session);
      };
      await app.waitFor("the agent beside the shell", () => {
        const running = sessions(terminalProcesses(tree, appPid));
        return running.size === 2 && logged().some((id) => running.has(id));
      });
      processes = terminalProcesses(tree, appPid);
      assert.equal(sessions(processes).size, 2, JSON.stringify(processes));
    });

    await app.step("merge dialog", async () => {
      await click(app, "button[aria-label='Other ways to finish']");
      await app.menuItem("Finish (Merge)…");
      await app.waitForText("the merge count", "Clean · 2 commits to merge");
      const text = await dialogText(app);
      assert.match(text, /Delete the workspace afterwards\(worktree\)/);
      assert.doesNotMatch(text, /database|site\)/);
      // Centred as its content's size, and not by a translate: half an odd size would put its
      // text on half a pixel, drawn soft.
      const box = await app.driver.executeScript(
        `const el = document.querySelector('[role=alertdialog]');
         const r = el.getBoundingClientRect();
         const cs = getComputedStyle(el);
         return { transform: cs.transform, translate: cs.translate, short: r.height < innerHeight / 2,
                  offCentre: Math.max(Math.abs(r.left + r.width / 2 - innerWidth / 2), Math.abs(r.top + r.height / 2 - innerHeight / 2)) };`,
      );
      assert.ok(box.transform === "none" && box.translate === "none" && box.short && box.offCentre <= 0.5, JSON.stringify(box));
    });

    await app.step("merge and delete", async () => {
      await app.clickButton("Merge");
      await app.waitForText("the toast", "feat/two finished");
      assert.ok(!fs.existsSync(tree));
      // The merged side's own history: commits made within one second tie on their dates, so the
      // whole log's order between the two sides is git's choice.
      assert.equal(git(dir, "log", "--format=%s", "-1").trim(), "Merge branch 'feat/two'");
      assert.equal(git(dir, "log", "--format=%s", "-2", "HEAD^2").trim(), "two\none");
      await app.waitFor("the terminals' processes ended", () => !processes.some(runs));
    });
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
