// kestrin: links handed to a second launch reach the running window: one opens a shell tab in the
// workspace of its task, one that runs a project command asks first and then starts it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, signIn, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("links");

async function secondLaunch(app, ...urls) {
  const env = await app.environment();
  delete env.TAVRICK_EXIT_FILE;
  const second = spawnSync(process.env.TAVRICK_BIN, urls, { env, encoding: "utf8" });
  assert.equal(second.status, 0, second.stderr);
}

const tabs = (app, workspaceId) => app.invokeOk("sessions_list", { workspaceId });
const dialogText = (app) =>
  app.driver.executeScript("return document.querySelector('[role=alertdialog]')?.textContent ?? null");

test("links from a second launch open a tab and run a command after asking", async () => {
  const { dir } = gitProject(scratch, "shop", {
    "README.md": "hello\n",
    ".vantorel": JSON.stringify({ commands: { hello: "echo linked-$((6*7))" } }),
  });
  const tree = worktreeOf(dir, "feat/login-ZQ-T12");
  git(dir, "worktree", "add", "-q", "-b", "feat/login-ZQ-T12", tree, "main");

  const app = await App.launch("deep-links");
  try {
    let workspace;
    await app.step("open", async () => {
      await signIn(app);
      const project = await app.invokeOk("projects_add", { path: dir });
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      workspace = list.find((w) => w.path === tree);
      assert.equal(workspace?.task_ref, "ZQ-T12", JSON.stringify(list));
      await app.reload();
      await app.waitFor("the worktree's row", () =>
        app.driver.executeScript(`return !!document.querySelector("[data-workspace-row='${workspace.id}']")`),
      );
    });

    await app.step("shell", async () => {
      await secondLaunch(app, "kestrin://open/zq-t12?tab=shell");
      await app.waitFor("a shell tab in the task's workspace", async () =>
        (await tabs(app, workspace.id)).some((t) => t.kind === "shell"),
      );
      await app.waitFor("the workspace in view", () =>
        app.driver.executeScript(`return !!document.querySelector("[data-workspace-id='${workspace.id}']")`),
      );
    });

    await app.step("run", async () => {
      await secondLaunch(app, "kestrin:run/ZQ-T12?cmd=hello");
      await app.waitFor("the question", async () => ((await dialogText(app)) ?? "").includes("Run hello in"));
      assert.match(await dialogText(app), /echo linked-\$\(\(6\*7\)\)/);
      assert.equal((await tabs(app, workspace.id)).some((t) => t.kind === "command"), false);
      await app.driver.executeScript(
        "[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === 'Run').click()",
      );
      await app.waitFor("the command tab", async () =>
        (await tabs(app, workspace.id)).some((t) => t.kind === "command" && t.command === "echo linked-$((6*7))"),
      );
      await app.waitFor("the command's output", () =>
        app.driver.executeScript("return (window.__tavrickTerminals?.text() ?? '').includes('linked-42')"),
      );
    });
  } finally {
    await app.close();
  }
});
