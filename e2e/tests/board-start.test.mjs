// A board task started from a kestrin: link, signed in for real against the account stand-in: a link
// to a task without a workspace opens "Start REF" with the task's branch, and creating it marks the
// task in progress and comments on it on the board (the stand-in's log), makes the worktree, and
// starts the fake agent on the task's prompt.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { gitProject, gitWorkspacesScratch, signIn, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("board-start");

const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
const agentRuns = () =>
  fs.existsSync(agentLog)
    ? fs.readFileSync(agentLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];

async function secondLaunch(app, ...urls) {
  const env = await app.environment();
  delete env.TAVRICK_EXIT_FILE;
  const second = spawnSync(process.env.TAVRICK_BIN, urls, { env, encoding: "utf8" });
  assert.equal(second.status, 0, second.stderr);
}

test("a link to a board task starts it in a new workspace", async () => {
  const { dir } = gitProject(scratch, "demo");
  const branch = "feat/add-a-welcome-page-DEMO-T1";
  const app = await App.launch("board-start", { account: true });
  let projectId;
  try {
    await app.step("sign in", async () => {
      await signIn(app);
      assert.ok(
        app.account.opened().some((url) => url.startsWith(`${app.account.inside}/oauth/authorize?`)),
        JSON.stringify(app.account.opened()),
      );
      projectId = (await app.invokeOk("projects_add", { path: dir })).id;
      await app.invokeOk("projects_set_vantorel_key", { projectId, key: "DEMO" });
      // The new page is signed in from the keyring.
      await app.reload();
      await app.waitFor("the project", () => app.driver.executeScript("return !!document.querySelector('[data-project-id]')"));
    });

    await app.step("dialog", async () => {
      await secondLaunch(app, "kestrin://open/DEMO-T1");
      await app.waitFor("Start DEMO-T1", async () => (await bodyText(app)).includes("Start DEMO-T1"));
      assert.equal(await app.driver.findElement(By.css("select[aria-label='Branch prefix']")).getAttribute("value"), "feat");
      assert.equal(
        await app.driver.findElement(By.css("input[aria-label='Branch name']")).getAttribute("value"),
        "add-a-welcome-page-DEMO-T1",
      );
      assert.match(await bodyText(app), /Mark the task in progress on Vantorel/);
    });

    await app.step("start", async () => {
      await app.driver.executeScript(
        "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Create workspace and start')).click()",
      );
      await app.waitFor("the agent on the task's prompt", async () => agentRuns().length > 0);
      const runs = agentRuns();
      assert.equal(runs.length, 1);
      assert.deepEqual(runs[0].args.slice(-2), ["--", "# DEMO-T1: Add a welcome page\n\nA page that greets new users."]);
      assert.ok(fs.existsSync(worktreeOf(dir, branch)), "the worktree is on disk");

      const workspace = (await app.invokeOk("workspaces_list", { projectId })).find((w) => w.branch === branch);
      assert.equal(workspace?.path, worktreeOf(dir, branch));
      assert.equal(workspace.task_ref, "DEMO-T1");
      const calls = (await app.account.toolCalls()).filter((c) => c.arguments?.prefixed_id === "DEMO-T1");
      const writes = calls.filter((c) => c.name === "update-task-status-tool" || c.name === "add-task-comment-tool");
      assert.deepEqual(
        writes.map((c) => [c.name, c.arguments.status ?? c.arguments.content]),
        [
          ["update-task-status-tool", "in_progress"],
          [
            "add-task-comment-tool",
            `Started from Vantorel Tavrick: workspace \`${workspace.site}\` on branch \`${branch}\`.`,
          ],
        ],
      );
      // The overview's card shows the task as the board now has it.
      await app.waitFor("the overview tab", () =>
        app.driver.executeScript(
          `const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Overview'));
           tab?.click();
           return !!tab;`,
        ),
      );
      await app.waitFor("the task in progress on its card", () =>
        app.driver.executeScript(
          "return document.querySelector('[data-task-card]')?.textContent.includes('in progress') ?? false",
        ));
    });
  } finally {
    await app.close();
  }
});
