// The task card of a workspace made for a board task and its details sheet, in the real window:
// the task's description shows its remote image as a link and none of its inline styles, Esc
// closes the sheet, and the terminal takes the keys again. Signed in for real to the account
// stand-in, whose demo task DEMO-T4 holds the image, the inline style and the task list.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, signIn, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("task-sheet");

const run = (app, script, ...args) => app.driver.executeScript(script, ...args);
const press = (app, selector, text) =>
  run(
    app,
    `const b = [...document.querySelectorAll(arguments[0])].find((b) => b.textContent.includes(arguments[1]));
     if (!b) throw new Error('nothing to press: ' + arguments[1]);
     b.click();`,
    selector,
    text,
  );
const terminalText = (app) => run(app, "return window.__tavrickTerminals?.text() ?? ''");

test("the task card and its details sheet", async () => {
  const { dir } = gitProject(scratch, "demo");
  const tree = worktreeOf(dir, "feat/polish-the-settings-page-DEMO-T4");
  git(dir, "worktree", "add", "-q", "-b", "feat/polish-the-settings-page-DEMO-T4", tree, "main");

  const app = await App.launch("task-sheet", { account: true });
  let workspace;
  try {
    await app.step("open", async () => {
      await signIn(app);
      const project = await app.invokeOk("projects_add", { path: dir });
      await app.invokeOk("projects_set_vantorel_key", { projectId: project.id, key: "DEMO" });
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      workspace = list.find((w) => w.path === tree);
      assert.equal(workspace?.task_ref, "DEMO-T4", JSON.stringify(list));
      await app.reload();
      await app.waitFor("the worktree's row", () =>
        run(app, `return !!document.querySelector("[data-workspace-row='${workspace.id}'] button")`),
      );
      await press(app, `[data-workspace-row='${workspace.id}'] button`, "polish");
      await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
      await app.waitFor("a shell", async () => (await terminalText(app)).trim().length > 0);
      await press(app, "[role=tab]", "Overview");
    });

    await app.step("card", async () => {
      await app.waitFor("the task on its card", () =>
        run(app, "return document.querySelector('[data-task-card]')?.textContent.includes('Polish the settings page') ?? false"),
      );
      const text = await run(app, "return document.querySelector('[data-task-card]').textContent");
      assert.match(text, /DEMO-T4/);
      assert.match(text, /to do/);
      assert.match(text, /First release/);
    });

    await app.step("sheet", async () => {
      await press(app, "[data-task-card] button", "Open task →");
      await app.waitFor("the description", () =>
        run(app, "return !!document.querySelector('[data-task-sheet] [data-sheet-section=Description] [data-markdown]')"),
      );
      const seen = await run(
        app,
        `const sheet = document.querySelector('[data-task-sheet]');
         const d = sheet.querySelector('[data-sheet-section=Description]');
         const box = sheet.getBoundingClientRect();
         return {
           images: d.querySelectorAll('img').length,
           links: [...d.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
           styled: sheet.querySelectorAll('[data-sheet-body] [style]').length,
           text: d.textContent,
           boxes: [...d.querySelectorAll('input')].map((i) => [i.type, i.disabled, i.checked]),
           width: box.width,
           window: window.innerWidth,
         };`,
      );
      assert.equal(seen.images, 0);
      assert.deepEqual(seen.links, [["settings mockup", "https://images.example.test/settings.png"]]);
      assert.equal(seen.styled, 0);
      assert.match(seen.text, /Keep the sections apart\./);
      assert.deepEqual(seen.boxes, [
        ["checkbox", true, true],
        ["checkbox", true, false],
      ]);
      assert.ok(seen.width <= Math.min(620, seen.window * 0.9) + 1, JSON.stringify(seen));
      const calls = await app.account.toolCalls();
      assert.ok(calls.some((c) => c.name === "get-task-tool" && c.arguments?.prefixed_id === "DEMO-T4"), JSON.stringify(calls));
    });

    await app.step("esc", async () => {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the sheet closed", () => run(app, "return !document.querySelector('[data-task-sheet]')"));
      await run(app, "document.querySelectorAll('[role=tab][data-session-id]')[0].click()");
      await app.waitFor("the shell shown", () => run(app, "return !document.querySelector('[data-overview]')"));
      await app.driver.actions().sendKeys("echo sheet-$((6*7))\n").perform();
      await app.waitFor("the shell's answer", async () => /^sheet-42$/m.test(await terminalText(app)));
    });
  } finally {
    await app.close();
  }
});
