// kestrin: links handed to a second launch reach the running window: one opens a shell tab in the
// workspace of its task, one that runs a project command asks first and then starts it; a link to
// a task whose workspace has no tab yet opens its agent tab and starts the agent, and so does one
// to a task without a workspace, through the New workspace dialog.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, signIn, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("links");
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

const tabs = (app, workspaceId) => app.invokeOk("sessions_list", { workspaceId });
const dialogText = (app) =>
  app.driver.executeScript("return document.querySelector('[role=alertdialog]')?.textContent ?? null");
const tabShown = (app, id) =>
  app.driver.executeScript("return !!document.querySelector('[role=tab][data-session-id=\"' + arguments[0] + '\"]')", String(id));

// The agent tab a link opened: in the database, its agent started, its output drawn, and the tab
// still in the tab bar by then.
async function agentTabStarted(app, workspaceId) {
  let tab;
  await app.waitFor("the agent tab in the database", async () => {
    tab = (await tabs(app, workspaceId)).find((t) => t.kind === "agent");
    return tab !== undefined;
  });
  await app.waitFor("the agent started", () => agentRuns().some((r) => r.session === String(tab.id)));
  await app.waitFor("the agent's banner in its terminal", () =>
    app.driver.executeScript("return (window.__tavrickTerminals?.text(arguments[0]) ?? '').includes('claude fake')", String(tab.id)));
  assert.ok(await tabShown(app, tab.id), "the agent tab stays in the tab bar");
}

test("links from a second launch open a tab and run a command after asking", async () => {
  const { dir } = gitProject(scratch, "shop", {
    "README.md": "hello\n",
    ".vantorel": JSON.stringify({ commands: { hello: "echo linked-$((6*7))" } }),
  });
  const tree = worktreeOf(dir, "feat/login-ZQ-T12");
  git(dir, "worktree", "add", "-q", "-b", "feat/login-ZQ-T12", tree, "main");
  // Workspaces of tasks without any tab: each link's own tab load races the one of the view.
  const untouched = ["ZQ-T21", "ZQ-T22", "ZQ-T23"].map((ref) => {
    const tree = worktreeOf(dir, `feat/cart-${ref}`);
    git(dir, "worktree", "add", "-q", "-b", `feat/cart-${ref}`, tree, "main");
    return { ref, tree };
  });

  const app = await App.launch("deep-links");
  try {
    let workspace;
    let carts;
    await app.step("open", async () => {
      await signIn(app);
      const project = await app.invokeOk("projects_add", { path: dir });
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      workspace = list.find((w) => w.path === tree);
      assert.equal(workspace?.task_ref, "ZQ-T12", JSON.stringify(list));
      carts = untouched.map(({ ref, tree }) => ({ ref, workspace: list.find((w) => w.path === tree) }));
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

    await app.step("agent", async () => {
      for (const { ref, workspace: cart } of carts) {
        assert.deepEqual(await tabs(app, cart.id), []);
        await secondLaunch(app, `kestrin://open/${ref}`);
        await app.waitFor("the task's workspace in view", () =>
          app.driver.executeScript(`return !!document.querySelector("[data-workspace-id='${cart.id}']")`),
        );
        await agentTabStarted(app, cart.id);
      }
    });

    await app.step("no workspace", async () => {
      await secondLaunch(app, "kestrin://open/ZQ-T34");
      const field = "input[aria-label='Branch name']";
      await app.waitFor("the New workspace dialog for the task's branch", () =>
        app.driver.executeScript(`return document.querySelector("${field}")?.value === 'zq-t34'`));
      await app.driver.findElement({ css: field }).sendKeys(Key.ENTER);
      let created;
      await app.waitFor("the workspace", async () => {
        const project = (await app.invokeOk("projects_list", {}))[0];
        created = (await app.invokeOk("workspaces_list", { projectId: project.id })).find((w) => w.branch === "feat/zq-t34");
        return created !== undefined;
      });
      await agentTabStarted(app, created.id);
    });
  } finally {
    await app.close();
  }
});
