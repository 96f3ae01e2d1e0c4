// The workspace view in the real window: live terminals typed into with WebDriver key actions and
// read back from xterm's buffer, tabs and workspaces switched without losing output, the exit bar
// and Restart, the close question, copy and paste, agent tabs running the fake agents, the
// shortcuts sheet, the DOM renderer, and notepad text saved by a quick quit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { App, scratchFolder } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const scratch = scratchFolder("ws");
const agentLog = path.join(scratch, "agents.log");
fs.mkdirSync(path.join(scratch, "ws"));
Object.assign(process.env, {
  PATH: `${fixtures}/agents:${fixtures}:${process.env.PATH}`,
  WS_FAKE_DIR: path.join(scratch, "ws"),
  FAKE_AGENT_LOG: agentLog,
  FAKE_AGENT_RESUME_EXIT: "1",
});

function repo(name) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { stdio: "ignore" });
  git("init", "-q", "-b", "main");
  git("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init");
  return dir;
}
const repos = [repo("alpha"), repo("beta")];

const emit = (app, event, payload) => app.invoke("shell:emit", { event, payload });

async function signedInWithProjects(app) {
  await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
  for (const dir of repos) {
    const added = await app.invoke("projects_add", { path: dir });
    if (added.ok) await app.invoke("workspaces_refresh", { projectId: added.value.id });
  }
  await app.reload();
  await app.normalWindow();
}

const terminalText = (app) => app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''");
const renderer = (app) => app.driver.executeScript("return window.__tavrickTerminals?.renderer() ?? null");
const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
const activeWorkspace = (app) =>
  app.driver.executeScript("return Number(document.querySelector('[data-workspace-id]')?.dataset.workspaceId ?? 0)");

async function waitForText(app, what, match, source = terminalText) {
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

const type = (app, text) => app.driver.actions().sendKeys(text).perform();
const chord = (app, keys, last) => {
  let a = app.driver.actions();
  for (const k of keys) a = a.keyDown(k);
  a = a.sendKeys(last);
  for (const k of [...keys].reverse()) a = a.keyUp(k);
  return a.perform();
};
const clickText = (app, text) =>
  app.driver.executeScript(
    "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]); if (!b) throw new Error('no button ' + arguments[0]); b.click()",
    text,
  );
const tabs = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[role=tab][data-session-id]')].map(t => t.querySelector('[data-tab-title]').textContent)",
  );
// The open context menu's entries, "(…)" for a disabled one.
const menuLines = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[data-context-menu] [role=menuitem]')].map(e => e.getAttribute('aria-disabled') ? `(${e.textContent})` : e.textContent)",
  );
// A click through the page: the pointer would first wake the tab's tooltip.
const selectTab = (app, index) =>
  app.driver.executeScript("document.querySelectorAll('[role=tab][data-session-id]')[arguments[0]].click()", index);
// Whether the selected tab's shell runs a program in the foreground, as closing the tab asks.
const selectedBusy = async (app) => {
  const id = await app.driver.executeScript(
    "return document.querySelector('[role=tab][data-session-id][aria-selected=true]')?.dataset.sessionId ?? null",
  );
  return id !== null && (await app.invoke("pty_busy", { id })).value === true;
};

// A fresh prompt: the shell has drawn something after the last output we matched.
async function shellReady(app) {
  await app.waitFor("a terminal", async () => (await terminalText(app)).trim().length > 0);
}

test("terminals in the workspace view", async () => {
  const app = await App.launch("workspace-terminals");
  try {
    await app.step("open", async () => {
      await signedInWithProjects(app);
      // The first keys after a reload can come before the window has the keyboard: ask again.
      await app.waitFor("the first workspace", async () => {
        if ((await activeWorkspace(app)) > 0) return true;
        await chord(app, [Key.CONTROL], "1");
        await new Promise((r) => setTimeout(r, 300));
        return false;
      });
      // The display here draws WebGL in software, where the page picks the DOM renderer; WebGL
      // is forced so that its path is the one driven first.
      await app.driver.executeScript("window.__tavrickTerminals.setWebgl(true)");
      await emit(app, "menu", "new-shell-tab");
      await shellReady(app);
      assert.equal(await renderer(app), "webgl");
      await type(app, "echo h''i\n");
      await waitForText(app, "echo's output", /^hi$/m);
    });

    await app.step("switch", async () => {
      const first = await activeWorkspace(app);
      await emit(app, "menu", "new-shell-tab");
      await app.waitFor("two tabs", async () => (await tabs(app)).join() === "Shell,Shell 2");
      await shellReady(app);
      await type(app, "export MARK=kept\n");
      await chord(app, [Key.CONTROL], "2");
      await app.waitFor("the second workspace", async () => (await activeWorkspace(app)) !== first);
      await chord(app, [Key.CONTROL], "1");
      await app.waitFor("back", async () => (await activeWorkspace(app)) === first);
      await selectTab(app, 0);
      await waitForText(app, "the first tab's output", /^hi$/m);
      await selectTab(app, 1);
      await shellReady(app);
      await type(app, "echo $MARK-here\n");
      await waitForText(app, "the same shell", "kept-here");
    });

    await app.step("exit-and-restart", async () => {
      await type(app, "exit 3\n");
      await waitForText(app, "the exit bar", "Process exited · code 3", bodyText);
      assert.match(await bodyText(app), /exit 3/);
      await clickText(app, "Restart");
      await app.waitFor("the bar gone", async () => !(await bodyText(app)).includes("Process exited"));
      await shellReady(app);
      await type(app, "echo again\n");
      await waitForText(app, "the new shell", /^again$/m);
    });

    await app.step("close-question", async () => {
      await type(app, "sleep 100\n");
      await waitForText(app, "the command", /sleep 100$/m);
      await app.waitFor("the shell running sleep", () => selectedBusy(app));
      await emit(app, "menu", "close-tab");
      await waitForText(app, "the question", "A process is still running in this shell. Close it anyway?", bodyText);
      await clickText(app, "Cancel");
      assert.deepEqual(await tabs(app), ["Shell", "Shell 2"]);
      await app.driver.findElement(By.css(".xterm-helper-textarea")).click();
      await chord(app, [Key.CONTROL], "c");
      await type(app, "echo interrupted\n");
      await waitForText(app, "Ctrl+C", /^interrupted$/m);
    });

    await app.step("copy-paste", async () => {
      // The selection goes to the real clipboard through copy_text, and comes back through the
      // web view's own paste.
      await type(app, "clear; echo copy-me-$((40+2))\n");
      await waitForText(app, "the text to copy", /^copy-me-42$/m);
      await app.driver.executeScript("window.__tavrickTerminals.selectAll()");
      await chord(app, [Key.CONTROL, Key.SHIFT], "c");
      await type(app, "echo pasted:");
      await chord(app, [Key.CONTROL, Key.SHIFT], "v");
      await type(app, "\n");
      await waitForText(app, "the pasted text", /pasted:.*copy-me-42/);
      assert.doesNotMatch(await terminalText(app), /\^C/);
    });

    await app.step("sheet", async () => {
      await emit(app, "menu", "help");
      await waitForText(app, "the sheet", "Keyboard shortcuts", bodyText);
      await type(app, Key.ESCAPE);
      await app.waitFor("the sheet closed", async () => !(await bodyText(app)).includes("Keyboard shortcuts"));
      await type(app, "echo keys-back\n");
      await waitForText(app, "keys after the sheet", /^keys-back$/m);
    });

    await app.step("session-menu", async () => {
      // The right-click comes as the page's own event: WebKit's driver ends a right-click with a
      // left-button release and leaves its modifier state wrong for the keys after it.
      const rightClick = () =>
        app.driver.executeScript(`
          const tab = document.querySelector('[role=tab][data-session-id]');
          const r = tab.getBoundingClientRect();
          tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.bottom - 4 }));`);
      await rightClick();
      await app.waitFor("the session menu", async () => (await menuLines(app)).length > 0);
      assert.deepEqual(await menuLines(app), [
        "Rename session…",
        "Pin session",
        "(Move left)",
        "Move right",
        "Close Shell",
      ]);
      await app.driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Pin session']")).click();
      await app.waitFor("the star", async () =>
        app.driver.executeScript("return document.querySelector('[role=tab][data-session-id]').textContent.includes('★')"),
      );
      assert.deepEqual(await menuLines(app), []);
      await rightClick();
      await app.waitFor("the menu again", async () => (await menuLines(app)).includes("Unpin session"));
      await type(app, Key.ESCAPE);
      await app.waitFor("the menu closed", async () => (await menuLines(app)).length === 0);
      assert.deepEqual(await tabs(app), ["Shell", "Shell 2"]);
      await app.driver.findElement(By.css(".xterm-helper-textarea")).click();
    });

    await app.step("agent", async () => {
      fs.rmSync(agentLog, { force: true });
      await emit(app, "menu", "new-agent-tab");
      await waitForText(app, "the fake agent's banner", /claude fake · session [0-9a-f-]{36} · prompt -/);
      const run = JSON.parse(fs.readFileSync(agentLog, "utf8").trim().split("\n")[0]);
      assert.equal(run.agent, "claude");
      assert.equal(run.args[0], "--session-id");
      assert.ok(run.args.includes("--settings"));
      assert.match(run.session, /^\d+$/);
      await type(app, "hello agent\n");
      await waitForText(app, "the agent's echo", "> hello agent");
    });

    await app.step("resume-fails", async () => {
      const workspaceId = await activeWorkspace(app);
      const created = await app.invoke("sessions_create", {
        session: {
          workspace_id: workspaceId,
          kind: "agent",
          cwd: repos[0],
          command: null,
          agent: "claude",
          claude_session_uuid: "11111111-2222-4333-8444-555555555555",
          initial_prompt: null,
          parent_session_id: null,
          notepad_id: null,
        },
      });
      assert.ok(created.ok);
      fs.rmSync(agentLog, { force: true });
      await chord(app, [Key.CONTROL], "2");
      await chord(app, [Key.CONTROL], "1");
      await app.waitFor("the new tab", async () => (await tabs(app)).length === 4);
      await selectTab(app, 3);
      await waitForText(app, "the fresh start", "Could not resume the conversation", bodyText);
      await waitForText(app, "the fresh agent", /claude fake · session (?!11111111)[0-9a-f-]{36}/);
      const runs = fs.readFileSync(agentLog, "utf8").trim().split("\n").map((l) => JSON.parse(l).args.slice(0, 2));
      assert.deepEqual(runs[0], ["--resume", "11111111-2222-4333-8444-555555555555"]);
      assert.equal(runs.at(-1)[0], "--session-id");
    });

    await app.step("dom-renderer", async () => {
      await app.driver.executeScript("window.__tavrickTerminals.setWebgl(false)");
      await selectTab(app, 0);
      await waitForText(app, "the first tab again", /^hi$/m);
      assert.equal(await renderer(app), "dom");
      await type(app, "echo dom-$((1+1))\n");
      await waitForText(app, "typing with the DOM renderer", /^dom-2$/m);
    });
  } finally {
    await app.close();
  }
});

test("notepad text typed just before quitting is there after the next start", async () => {
  const app = await App.launch("workspace-notepad");
  try {
    await app.step("type-and-quit", async () => {
      await signedInWithProjects(app);
      await chord(app, [Key.CONTROL], "1");
      await app.waitFor("the workspace", async () => (await activeWorkspace(app)) > 0);
      await (await app.driver.findElement(By.css("[aria-label='New tab']"))).click();
      await clickText(app, "✎ New notepad");
      const area = await app.waitFor("the editor", async () => (await app.driver.findElements(By.css("textarea[aria-label=Notepad]")))[0]);
      await area.sendKeys("remember the milk");
      assert.equal(await app.endBy("the exit request", () => emit(app, "app-quit-requested", null)), 0);
    });
  } finally {
    await app.close({ keepHome: true });
  }
  const again = await App.launch("workspace-notepad-again", { home: app.home });
  try {
    await again.step("read", async () => {
      const projects = await again.invoke("projects_list");
      const list = await again.invoke("notepads_list", { projectId: projects.value[0].id });
      assert.deepEqual(list.value.map((n) => n.body), ["remember the milk"]);
    });
  } finally {
    await again.close();
  }
});
