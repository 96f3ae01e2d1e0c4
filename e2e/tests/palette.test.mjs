// The command palette and quick texts in the real window, and workspaces asked for by agent
// sessions through `tavrick mcp`: Ctrl+Shift+K (a native accelerator) opens the palette, a search
// and Enter open a focused shell tab; Enter on "New workspace" leaves the keyboard to the dialog,
// not to the shell behind it; the ⚡ menu types "Ship" and its Enter into the fake agent;
// an agent tab's `create_workspace` gets a real worktree with a child agent, without moving the
// view; the child may not ask in turn; a request on the sign-in screen is answered too.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { Key } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { fixtures, gitProject, gitWorkspacesScratch, signIn, signInScreen, worktreeOf } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("palette");
const shop = gitProject(scratch, "shop");

const menu = (app, id) => app.invoke("shell:test_menu", { id });
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const type = (app, text) => app.driver.actions().sendKeys(text).perform();
const script = (app, body, ...args) => app.driver.executeScript(body, ...args);
const paletteOpen = (app) => script(app, "return !!document.querySelector('[cmdk-dialog]')");
const selectedTab = (app) =>
  script(app, "return Number(document.querySelector('[role=tab][data-session-id][aria-selected=true]')?.dataset.sessionId ?? 0)");
const terminalFocused = (app) =>
  script(app, "return document.activeElement?.classList.contains('xterm-helper-textarea') ?? false");
const terminalText = (app, id) => script(app, "return window.__tavrickTerminals?.text(arguments[0]) ?? ''", id);
const agentRuns = () =>
  fs.existsSync(agentLog)
    ? fs.readFileSync(agentLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
const noMacWords = (text, where) => {
  assert.ok(!text.includes("⌘"), `⌘ in ${where}`);
  assert.ok(!text.includes("Finder"), `Finder in ${where}`);
};

async function sessionOf(app, workspaceId, id) {
  return (await app.invokeOk("sessions_list", { workspaceId })).find((s) => s.id === id);
}

// Runs one MCP tool call through `tavrick mcp` with the SDK's client, as the session `session`.
async function callTool(app, session, name, args) {
  const server = await app.invokeOk("mcp_server_command", {});
  const job = {
    command: server.command,
    args: server.args,
    env: { ...server.env, KESTRIN_SESSION: String(session), HOME: app.home, PATH: process.env.PATH },
    calls: [{ name, arguments: args }],
  };
  const child = promisify(execFile)("node", [path.join(fixtures, "mcp-client/client.mjs")], { maxBuffer: 1 << 24 });
  child.child.stdin.end(JSON.stringify(job));
  const { stdout } = await child;
  const result = JSON.parse(stdout.trim().split("\n").at(-1)).results[0];
  return { isError: result.isError === true, text: result.content[0].text };
}

test("palette, quick texts and relayed workspace creation", async (t) => {
  const app = await App.launch("palette");
  let main;
  let agentTab;
  let shellTab;
  try {
    await t.test("signed in with one project, its main checkout in view", async () => {
      const added = await app.invokeOk("projects_add", { path: shop.dir });
      await app.invokeOk("workspaces_refresh", { projectId: added.id });
      await signIn(app);
      main = (await app.invokeOk("workspaces_list", { projectId: added.id })).find((w) => w.is_main);
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
      await app.waitFor("the main checkout in view", () =>
        script(app, "return !!document.querySelector('[data-workspace-id=\"' + arguments[0] + '\"]')", String(main.id)),
      );
    });

    await t.test("Ctrl+Shift+K, \"shell\" and Enter open a focused shell tab", async () => {
      press(app, "ctrl+shift+k");
      await app.waitFor("the palette", () => paletteOpen(app));
      await app.waitFor("the search field focused", () =>
        script(app, "return document.activeElement?.hasAttribute('cmdk-input') ?? false"),
      );
      const shown = await script(app, "return document.querySelector('[cmdk-dialog]').textContent");
      assert.match(shown, /Workspaces/);
      assert.match(shown, /Ctrl\+Shift\+T/);
      noMacWords(shown, "the palette");
      await type(app, "shell");
      await type(app, Key.ENTER);
      await app.waitFor("a shell tab", async () => {
        const id = await selectedTab(app);
        return id > 0 && (await sessionOf(app, main.id, id))?.kind === "shell";
      });
      await app.waitFor("the palette closed", async () => !(await paletteOpen(app)));
      await app.waitFor("the shell's terminal focused", () => terminalFocused(app));
      shellTab = await selectedTab(app);
    });

    await t.test("Enter on \"New workspace\", then typing, fills the dialog's branch field, not the shell", async () => {
      press(app, "ctrl+shift+k");
      await app.waitFor("the search field focused", () =>
        script(app, "return document.activeElement?.hasAttribute('cmdk-input') ?? false"),
      );
      await type(app, "New workspace");
      await app.waitFor("the exact label highlighted", async () =>
        (await script(app, "return document.querySelector('[cmdk-item][aria-selected=true] span')?.textContent")) ===
        "New workspace",
      );
      await type(app, Key.ENTER);
      const field = "input[aria-label='Branch name']";
      await app.waitFor("the branch field focused", () =>
        script(app, "return document.activeElement?.matches(arguments[0]) ?? false", field),
      );
      await type(app, "typed-here");
      assert.equal(await script(app, "return document.querySelector(arguments[0]).value", field), "typed-here");
      assert.ok(!(await terminalText(app, String(shellTab))).includes("typed"), "nothing reached the shell");
      await type(app, Key.ESCAPE);
      await app.waitFor("the dialog closed", async () => !(await script(app, "return !!document.querySelector(arguments[0])", field)));
      await app.waitFor("the shell's terminal focused again", () => terminalFocused(app));
    });

    await t.test("the menu id toggles the palette", async () => {
      await menu(app, "command-palette");
      await app.waitFor("the palette", () => paletteOpen(app));
      await menu(app, "command-palette");
      await app.waitFor("the palette closed", async () => !(await paletteOpen(app)));
    });

    await t.test("Tab keeps the search field; a press outside the palette closes it and reaches nothing beneath", async () => {
      const view = await script(app, "return document.querySelector('[data-page]')?.getAttribute('data-page')");
      press(app, "ctrl+shift+k");
      await app.waitFor("the search field focused", () =>
        script(app, "return document.activeElement?.hasAttribute('cmdk-input') ?? false"),
      );
      await type(app, Key.TAB);
      assert.equal(await script(app, "return document.activeElement?.hasAttribute('cmdk-input') ?? false"), true);
      // Bottom left: over the sidebar's footer, outside the palette.
      const { height } = await app.driver.manage().window().getRect();
      await app.driver.actions().move({ origin: "viewport", x: 12, y: Math.max(20, height - 60) }).click().perform();
      await app.waitFor("the palette closed", async () => !(await paletteOpen(app)));
      assert.equal(await script(app, "return document.querySelector('[data-page]')?.getAttribute('data-page')"), view);
      assert.equal(await script(app, "return !!document.querySelector('[role=dialog]')"), false);
    });

    await t.test("the ⚡ menu types Ship and its Enter into the agent", async () => {
      await menu(app, "new-agent-tab");
      await app.waitFor("an agent tab", async () => {
        const id = await selectedTab(app);
        if (id > 0 && (await sessionOf(app, main.id, id))?.kind === "agent") agentTab = id;
        return agentTab !== undefined;
      });
      await app.waitFor("the fake agent", async () => (await terminalText(app, String(agentTab))).includes("claude fake"));
      await script(app, "document.querySelector('button[aria-label=\"Git and quick texts\"]').click()");
      await app.waitFor("the menu", () => script(app, "return !!document.querySelector('[data-context-menu]')"));
      const items = await script(
        app,
        "return [...document.querySelectorAll('[data-context-menu] [role=menuitem]')].map(i => i.innerText.trim())",
      );
      assert.deepEqual(items.slice(0, 3), ["Commit…", "Commit and push…", "Push to origin/main"]);
      assert.ok(items.includes("Manage quick texts…"), items.join(", "));
      assert.equal(
        await script(app, "return document.querySelector('[data-context-menu] [aria-label=\"Sends right away\"]')?.textContent"),
        "↵",
      );
      noMacWords(await script(app, "return document.body.innerText"), "the workspace view");
      await script(
        app,
        "[...document.querySelectorAll('[data-context-menu] [role=menuitem]')].find(i => i.innerText.trim().startsWith('Ship')).click()",
      );
      const echoed = "> Commit the current changes, merge the branch into main and delete the branch.";
      await app.waitFor("the text sent to the agent", async () => (await terminalText(app, String(agentTab))).includes(echoed));
      await app.waitFor("the agent's terminal focused", () => terminalFocused(app));
    });

    let child;
    await t.test("an agent's create_workspace gets a workspace and a child agent; the view stays", async () => {
      const before = await selectedTab(app);
      const got = await callTool(app, agentTab, "create_workspace", { project: "shop", branch: "feat/relay", prompt: "--help" });
      assert.equal(got.isError, false, got.text);
      const result = JSON.parse(got.text);
      assert.equal(result.branch, "feat/relay");
      assert.equal(result.started, "in the background; the session shows in the sidebar of that project");
      assert.ok(fs.existsSync(path.join(scratch, worktreeOf("shop", "feat/relay"))));
      child = result.session_id;
      const tab = await sessionOf(app, result.workspace_id, child);
      assert.equal(tab.parent_session_id, agentTab);
      await app.waitFor("the new workspace in the sidebar", () =>
        script(app, "return document.body.innerText.includes('feat/relay')"),
      );
      await app.waitFor("the child agent started on its prompt", () =>
        agentRuns().some((r) => r.session === String(child) && r.args.at(-2) === "--" && r.args.at(-1) === "--help"));
      assert.equal(await selectedTab(app), before);
      assert.ok(
        await script(app, "return !!document.querySelector('[data-workspace-id=\"' + arguments[0] + '\"]')", String(main.id)),
      );
    });

    await t.test("the child agent may not create workspaces in turn", async () => {
      const got = await callTool(app, child, "create_workspace", { project: "shop", branch: "feat/grandchild", prompt: "go" });
      assert.equal(got.isError, true, got.text);
      assert.ok(!fs.existsSync(path.join(scratch, worktreeOf("shop", "feat/grandchild"))));
    });

    await t.test("a request on the sign-in screen is answered", async () => {
      await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: false });
      await signInScreen(app);
      const got = await callTool(app, agentTab, "create_workspace", { project: "nothing-like-it", prompt: "go" });
      assert.equal(got.isError, true);
      assert.ok(got.text.includes("unknown project `nothing-like-it`; known projects: "), got.text);
    });
  } catch (error) {
    await app.screenshot("palette-failure");
    throw error;
  } finally {
    await app.close();
  }
});
