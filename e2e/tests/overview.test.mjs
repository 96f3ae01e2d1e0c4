// The workspace overview in the real window, over a real worktree with a bare origin: the upstream
// before and after a push, the change counts, a Claude transcript listed and resumed in an agent
// tab, a note another workspace's agent leaves through the socket, the two-column layout only
// when there is room, and no macOS wording.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, leaveNote, signIn, worktreeOf, writeFiles } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("overview");
delete process.env.FAKE_AGENT_RESUME_EXIT;
// Agents in a worktree start through `ws run <site> --agent <cli> -- <args>`: run the CLI itself.

const uuid = "0f0e0d0c-0b0a-4909-8807-060504030201";

// A Claude Code transcript of one conversation held in `cwd`, where the core looks for it.
function writeTranscript(home, cwd, branch) {
  const folder = path.join(home, ".claude/projects", cwd.replace(/[^A-Za-z0-9]/g, "-"));
  fs.mkdirSync(folder, { recursive: true });
  const lines = [
    { type: "user", cwd, gitBranch: branch, message: { role: "user", content: "Add the cart page" } },
    { type: "assistant", message: { role: "assistant", content: [{ type: "text", text: "The cart page is in." }] } },
    { type: "ai-title", aiTitle: "Cart page" },
  ];
  fs.writeFileSync(path.join(folder, `${uuid}.jsonl`), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
}

const overviewText = (app) =>
  app.driver.executeScript("return document.querySelector('[data-overview]')?.textContent ?? ''");
const field = (app, name) =>
  app.driver.executeScript(
    "return document.querySelector(`[data-field='${arguments[0]}'] dd`)?.textContent ?? null",
    name,
  );
const press = (app, selector, text) =>
  app.driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[0])].find((b) => b.textContent.includes(arguments[1]));
     if (!b) throw new Error('nothing to press: ' + arguments[1]);
     b.click();`,
    selector,
    text,
  );
const terminalText = (app) => app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''");
const columns = (app) =>
  app.driver.executeScript(
    "return getComputedStyle(document.querySelector('[data-overview-grid]')).gridTemplateColumns.split(' ').length",
  );

async function waitForText(app, what, match, source = overviewText) {
  let last = "";
  try {
    await app.waitFor(what, async () => {
      last = await source(app);
      return typeof match === "string" ? last.includes(match) : match.test(last);
    });
  } catch (error) {
    throw new Error(`${error.message}; last text:\n${last.slice(-1500)}`);
  }
}

test("the workspace overview over a real worktree", async () => {
  const { dir } = gitProject(scratch, "shop", { "README.md": "hello\n", "src/app.js": "one\n" });
  const tree = worktreeOf(dir, "feat/cart");
  git(dir, "worktree", "add", "-q", "-b", "feat/cart", tree, "main");
  writeFiles(tree, { "src/cart.js": "cart\n" });
  git(tree, "add", "-A");
  git(tree, "commit", "-q", "-m", "Add the cart");
  writeFiles(tree, { "src/app.js": "two\n" });

  const app = await App.launch("overview");
  let workspace;
  let main;
  try {
    await app.step("open", async () => {
      await signIn(app);
      const project = await app.invokeOk("projects_add", { path: dir });
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      workspace = list.find((w) => w.path === tree);
      main = list.find((w) => w.is_main);
      assert.ok(workspace && main, JSON.stringify(list));
      writeTranscript(app.home, tree, "feat/cart");
      await app.reload();
      await app.waitFor("the worktree's row", () =>
        app.driver.executeScript(`return !!document.querySelector("[data-workspace-row='${workspace.id}'] button")`),
      );
      await press(app, `[data-workspace-row='${workspace.id}'] button`, "feat/cart");
      await waitForText(app, "the overview's loads", "Conversations · 1");
    });

    await app.step("cards", async () => {
      await app.waitFor("the upstream", async () => (await field(app, "Upstream")) === "never pushed");
      assert.equal(await field(app, "Base"), "main");
      assert.equal(await field(app, "Agent"), "no agent running");
      const text = await overviewText(app);
      // The comparison with the base takes the working tree in: the edit counts there too.
      assert.match(text, /2 files vs main · 1 uncommitted/);
      assert.match(text, /Add the cart/);
      assert.match(text, /Cart page/);
      assert.doesNotMatch(text, /Notes from other sessions/);
    });

    await app.step("push", async () => {
      git(tree, "push", "-q", "-u", "origin", "feat/cart");
      await press(app, "[data-overview] button[aria-label='Reload']", "↻");
      await app.waitFor("in sync", async () => (await field(app, "Upstream")) === "in sync");
      writeFiles(tree, { "src/more.js": "more\n" });
      git(tree, "add", "src/more.js");
      git(tree, "commit", "-q", "-m", "More cart");
      await press(app, "[data-overview] button[aria-label='Reload']", "↻");
      await app.waitFor("one unpushed", async () => (await field(app, "Upstream")) === "1 unpushed");
      await waitForText(app, "the second file", "3 files vs main · 1 uncommitted");
    });

    await app.step("note", async () => {
      const answer = await leaveNote(app, { from: main.id, cwd: dir, to: workspace.id, text: "I moved the routes\ninto src/routes.js" });
      assert.equal(answer.error ?? null, null, JSON.stringify(answer));
      await waitForText(app, "the note", "Notes from other sessions · 1");
      const text = await overviewText(app);
      assert.match(text, /shop · main/);
      assert.match(text, /I moved the routes\ninto src\/routes\.js/);
      assert.match(text, /Delivered to the agent with the next prompt sent in this workspace\./);
    });

    await app.step("layout", async () => {
      assert.equal(await columns(app), 2);
      await app.invoke("shell:window_set_size", { width: 760, height: 780 });
      await app.waitFor("one column", async () => (await columns(app)) === 1);
      await app.invoke("shell:window_set_size", { width: 1200, height: 780 });
      await app.waitFor("two columns again", async () => (await columns(app)) === 2);
    });

    await app.step("wording", async () => {
      const texts = await app.driver.executeScript(`
        const view = document.querySelector('[data-workspace-id]');
        const out = [view.textContent];
        for (const el of view.querySelectorAll('[title], [aria-label]'))
          out.push(el.getAttribute('title') ?? '', el.getAttribute('aria-label') ?? '');
        return out;`);
      assert.deepEqual(texts.filter((t) => /⌘|\bMac\b|Finder/.test(t)), []);
      assert.match(texts[0], /file manager/);
    });

    await app.step("resume", async () => {
      fs.rmSync(agentLog, { force: true });
      await press(app, `[data-conversation='${uuid}'] button`, "Cart page");
      await waitForText(app, "the resumed agent", `claude fake · session ${uuid}`, terminalText);
      const run = JSON.parse(fs.readFileSync(agentLog, "utf8").trim().split("\n")[0]);
      assert.deepEqual(run.args.slice(0, 2), ["--resume", uuid]);
      await press(app, "[role=tab]", "Overview");
      await app.waitFor("the row marked open", async () =>
        app.driver.executeScript(
          `return document.querySelector("[data-conversation='${uuid}']")?.textContent.includes('show →') ?? false`,
        ),
      );
      // Pressing it again shows that tab instead of opening a second one.
      await press(app, `[data-conversation='${uuid}'] button`, "Cart page");
      await app.waitFor("the agent tab", async () =>
        app.driver.executeScript("return !document.querySelector('[data-overview]')"),
      );
      const agentTabs = await app.driver.executeScript(
        "return document.querySelectorAll('[role=tab][data-session-id]').length",
      );
      assert.equal(agentTabs, 1);
    });
  } finally {
    await app.close();
  }
});
