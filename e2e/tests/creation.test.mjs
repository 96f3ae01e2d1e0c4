// Workspace creation in the real window: the New workspace dialog opened with its key makes a real
// worktree through the fake ws, its card runs to Ready and leaves, and the fake agent starts with
// the first prompt; an archived conversation from the project page is restored into the workspace
// on its branch, and into a new workspace made for a branch that has none.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { fixtures, gitProject, gitWorkspacesScratch, signIn, useGitWs, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("creation");
const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
const agentRuns = () =>
  fs.existsSync(agentLog)
    ? fs.readFileSync(agentLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
// A real key press on the window's display: GTK's menu accelerator takes it before the page.
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const selectedRow = (app) =>
  app.driver.executeScript(
    "return document.querySelector('[data-workspace-row] button[aria-current]')?.textContent ?? null",
  );
const clickButton = (app, text) =>
  app.driver.executeScript(
    "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]); if (!b) throw new Error('no button ' + arguments[0]); b.click()",
    text,
  );

// The window in light and in dark, kept in e2e/artifacts to look at.
async function shots(app, label) {
  for (const theme of ["light", "dark"]) {
    await app.invokeOk("settings_set", { key: "app_theme", value: theme });
    await new Promise((r) => setTimeout(r, 400));
    await app.screenshot(`${label}-${theme}`);
  }
  await app.invokeOk("settings_set", { key: "app_theme", value: "system" });
}

// Every phase a creation card showed, in order, however briefly.
async function recordPhases(app) {
  await app.driver.executeScript(`
    window.__phases = [];
    const note = () => {
      for (const card of document.querySelectorAll('[data-creation]')) {
        const phase = card.dataset.phase;
        if (window.__phases.at(-1) !== phase) window.__phases.push(phase);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });`);
}
const phases = (app) => app.driver.executeScript("return window.__phases");
const cards = (app) => app.driver.executeScript("return document.querySelectorAll('[data-creation]').length");

const conversation = (uuid, title, branch) => ({
  agent: "claude",
  uuid,
  title,
  last_prompt: null,
  last_reply: null,
  prompts: 2,
  git_branch: branch,
  cwd: path.join(scratch, "gone", uuid),
  modified_ms: Date.now() - 60000,
  archived: true,
});

test("a workspace from the New workspace dialog, and conversations restored into workspaces", async () => {
  const shop = gitProject(scratch, "shop");
  const app = await App.launch("creation");
  try {
    await app.step("open", async () => {
      const added = await app.invokeOk("projects_add", { path: shop.dir });
      await app.invokeOk("workspaces_refresh", { projectId: added.id });
      await signIn(app);
    });

    await app.step("dialog", async () => {
      await app.waitFor("the dialog", async () => {
        if ((await bodyText(app)).includes("Agent of the first tab")) return true;
        press(app, "ctrl+shift+n");
        await new Promise((r) => setTimeout(r, 500));
        return false;
      });
      const name = await app.driver.findElement(By.css("input[aria-label='Branch name']"));
      assert.equal(await app.driver.executeScript("return document.activeElement.getAttribute('aria-label')"), "Branch name");
      await name.sendKeys("fix/login");
      assert.equal(await app.driver.findElement(By.css("select[aria-label='Branch prefix']")).getAttribute("value"), "fix");
      assert.equal(await name.getAttribute("value"), "login");
      await app.waitFor("the site line", async () => (await bodyText(app)).includes("shop-fix-login"));
      const text = await bodyText(app);
      assert.match(text, /Ctrl\+Enter to create/);
      assert.doesNotMatch(text, /⌘|Finder|\bMac\b/);
      await shots(app, "creation-dialog");
    });

    await app.step("create", async () => {
      // The tool holds its "ready" line back until told, so the card and the sidebar can be seen
      // while the workspace provisions.
      const go = path.join(scratch, "go");
      fs.rmSync(path.join(process.env.WS_FAKE_DIR, "create.run"));
      fs.writeFileSync(
        path.join(process.env.WS_FAKE_DIR, "create.run"),
        `set -o pipefail
bash ${JSON.stringify(path.join(fixtures, "ws-git", "create.run"))} "$@" | while IFS= read -r line; do
  case "$line" in *'"event":"ready"'*) while [ ! -e ${JSON.stringify(go)} ]; do sleep 0.1; done ;; esac
  printf '%s\n' "$line"
done
`,
      );
      await recordPhases(app);
      const prompt = await app.driver.findElement(By.css("#new-workspace-prompt"));
      await prompt.sendKeys("say hello");
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
      await app.waitFor("the dialog closed", async () => !(await bodyText(app)).includes("Agent of the first tab"));
      await app.waitFor("the card provisioning", async () =>
        app.driver.executeScript("return !!document.querySelector('[data-creation][data-phase=provisioning]')"));
      await app.waitFor("the sidebar's provisioning mark", async () =>
        app.driver.executeScript("return !!document.querySelector('[data-workspace-row] [aria-label=provisioning]')"),
      );
      await shots(app, "creation-card-provisioning");
      fs.writeFileSync(go, "");
      await app.waitFor("the new workspace selected", async () => (await selectedRow(app))?.includes("fix/login"));
      await app.waitFor("the ready card gone", async () => (await cards(app)) === 0);
      assert.ok(fs.existsSync(worktreeOf(shop.dir, "fix/login")), "the worktree is on disk");
      await app.waitFor("the agent started", async () => agentRuns().length > 0);
      const runs = agentRuns();
      assert.equal(runs.length, 1);
      assert.equal(runs[0].agent, "claude");
      assert.deepEqual(runs[0].args.slice(-2), ["--", "say hello"]);
      assert.deepEqual(await phases(app), ["creating", "starting", "provisioning", "ready"]);
      useGitWs(process.env.WS_FAKE_DIR);
    });

    await app.step("restore into the workspace on the branch", async () => {
      await app.answer("agent_sessions_project", [
        conversation("11111111-1111-4111-8111-111111111111", "Login work", "fix/login"),
        conversation("22222222-2222-4222-8222-222222222222", "Search work", "feat/search"),
      ]);
      await app.answer("agent_session_relocate", null);
      await app.driver.findElement(By.xpath("//*[@data-project-id]//button[normalize-space(.)='shop']")).click();
      await app.waitFor("the conversations", async () => (await bodyText(app)).includes("Search work"));
      await app.screenshot("creation-conversations");
      await app.driver.findElement(By.xpath("//button[.//*[normalize-space(.)='Login work']]")).click();
      await app.waitFor("the workspace selected", async () => (await selectedRow(app))?.includes("fix/login"));
      await app.waitFor("the conversation resumed", async () =>
        agentRuns().some((r) => r.args.includes("--resume") && r.args.includes("11111111-1111-4111-8111-111111111111")),
      );
      assert.equal(await cards(app), 0);
    });

    await app.step("restore into a new workspace", async () => {
      await recordPhases(app);
      await app.driver.findElement(By.xpath("//*[@data-project-id]//button[normalize-space(.)='shop']")).click();
      await app.waitFor("the conversations", async () => (await bodyText(app)).includes("Search work"));
      await app.driver.findElement(By.xpath("//button[.//*[normalize-space(.)='Search work']]")).click();
      await app.waitFor("the new workspace selected", async () => (await selectedRow(app))?.includes("feat/search"));
      await app.waitFor("the conversation resumed there", async () =>
        agentRuns().some((r) => r.args.includes("--resume") && r.args.includes("22222222-2222-4222-8222-222222222222")),
      );
      await app.waitFor("the ready card gone", async () => (await cards(app)) === 0);
      assert.equal((await phases(app)).at(-1), "ready");
      assert.ok(fs.existsSync(worktreeOf(shop.dir, "feat/search")), "the worktree is on disk");
      // Resumed, not started afresh with a prompt.
      assert.equal(agentRuns().filter((r) => r.args.includes("--")).length, 1);
    });

    await app.step("a failed creation keeps its card", async () => {
      fs.writeFileSync(path.join(process.env.WS_FAKE_DIR, "create.fail"), "");
      await app.waitFor("the dialog", async () => {
        if ((await bodyText(app)).includes("Agent of the first tab")) return true;
        press(app, "ctrl+shift+n");
        await new Promise((r) => setTimeout(r, 500));
        return false;
      });
      await app.driver.findElement(By.css("input[aria-label='Branch name']")).sendKeys("broken", Key.ENTER);
      await app.waitFor("the failed card", async () =>
        app.driver.executeScript("return !!document.querySelector('[data-creation][data-phase=failed]')"));
      const text = await bodyText(app);
      assert.match(text, /could not create the worktree/);
      assert.match(text, /Edit and retry/);
      await shots(app, "creation-failed-card");
      fs.rmSync(path.join(process.env.WS_FAKE_DIR, "create.fail"));
      await clickButton(app, "Edit and retry");
      await app.waitFor("the dialog again", async () => (await bodyText(app)).includes("Agent of the first tab"));
      assert.equal(await app.driver.findElement(By.css("input[aria-label='Branch name']")).getAttribute("value"), "broken");
      assert.equal(await cards(app), 0);
    });
  } finally {
    await app.close();
  }
});
