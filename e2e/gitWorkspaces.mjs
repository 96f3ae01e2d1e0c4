// Real git projects for the window tests: a repository with a bare origin, and the fake ws steered
// by the scripts of tests/fixtures/ws-git so that creating, listing, finishing and destroying
// workspaces makes and removes real worktrees beside the project.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { scratchFolder } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const fixtures = path.resolve(here, "../tests/fixtures");

// Commits made by the tests and by the application's git carry this identity (the test HOME has none).
export const gitIdentity = {
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@t",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@t",
};

export const git = (dir, ...args) =>
  execFileSync("git", ["-C", dir, ...args], { encoding: "utf8", env: { ...process.env, ...gitIdentity } });

// A project `name` in `scratch` on branch main with `files` committed and pushed to a bare origin.
export function gitProject(scratch, name, files = { "README.md": "hello\n" }) {
  const dir = path.join(scratch, name);
  const origin = path.join(scratch, `${name}-origin.git`);
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", origin]);
  fs.mkdirSync(dir, { recursive: true });
  git(dir, "init", "-q", "-b", "main");
  writeFiles(dir, files);
  git(dir, "add", "-A");
  git(dir, "commit", "-q", "-m", "init");
  git(dir, "remote", "add", "origin", origin);
  git(dir, "push", "-q", "-u", "origin", "main");
  return { dir, origin };
}

export function writeFiles(dir, files) {
  for (const [name, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), body);
  }
}

// Makes the fake ws in `wsFakeDir` act on real worktrees (see tests/fixtures/ws-git/README).
export function useGitWs(wsFakeDir) {
  fs.mkdirSync(wsFakeDir, { recursive: true });
  for (const sub of ["create", "status", "finish", "destroy", "run"]) {
    const link = path.join(wsFakeDir, `${sub}.run`);
    fs.rmSync(link, { force: true });
    fs.symlinkSync(path.join(fixtures, "ws-git", `${sub}.run`), link);
  }
}

// A scratch folder for a test of real worktrees: the fake agents and ws first on the search path,
// the ws steered by the git scripts, the agents' calls logged to `agentLog`.
export function gitWorkspacesScratch(name) {
  const scratch = scratchFolder(name);
  const agentLog = path.join(scratch, "agents.log");
  Object.assign(process.env, {
    PATH: `${fixtures}/agents:${fixtures}:${process.env.PATH}`,
    WS_FAKE_DIR: path.join(scratch, "ws"),
    FAKE_AGENT_LOG: agentLog,
  });
  useGitWs(process.env.WS_FAKE_DIR);
  return { scratch, agentLog };
}

// A scratch folder for a terminal test: the fake ws first on the search path, and one repository.
export function terminalScratch(name) {
  const scratch = scratchFolder(name);
  Object.assign(process.env, { PATH: `${fixtures}:${process.env.PATH}`, WS_FAKE_DIR: path.join(scratch, "ws") });
  fs.mkdirSync(process.env.WS_FAKE_DIR);
  return { scratch, repo: gitProject(scratch, "repo").dir };
}

// The folder the fake ws gives the workspace of `branch` in `project`.
export const worktreeOf = (project, branch) =>
  `${project}-${branch.toLowerCase().replaceAll("/", "-").replace(/[^a-z0-9-]/g, "-")}`;


// Signed in, on a fresh page whose first project load has answered: for real when the app was
// launched with the account stand-in (the sign-in screen's button, the stand-in browser, the
// callback; the new page reads the tokens from the keyring), else through a canned status.
export async function signIn(app) {
  const connected = async () => (await app.invoke("vantorel_status")).value?.connected === true;
  if (app.account && !(await connected())) {
    await app.waitFor("the sign-in button", () =>
      app.driver.executeScript(
        `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign in with Vantorel');
         b?.click();
         return !!b;`,
      ),
    );
    await app.waitFor("the sign-in", connected);
  } else if (!app.account) {
    await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
  }
  await app.driver.executeScript("window.__oldPage = true; setTimeout(() => location.reload())");
  await app.waitFor("the sidebar with its projects", async () => {
    try {
      return await app.driver.executeScript(
        `return !window.__oldPage && !!document.querySelector('[data-sidebar]') &&
           (!!document.querySelector('[data-project-id]') || document.body.textContent.includes('No project yet'))`,
      );
    } catch {
      return false;
    }
  });
  await app.normalWindow();
}

// A fresh page on the sign-in screen (signed out, or a canned signed-out status in place).
export async function signInScreen(app) {
  await app.driver.executeScript("window.__oldPage = true; setTimeout(() => location.reload())");
  await app.waitFor("the sign-in screen of a new page", async () => {
    try {
      return await app.driver.executeScript(
        "return !window.__oldPage && document.body.innerText.includes('Sign in with Vantorel')",
      );
    } catch {
      return false;
    }
  });
}

// A note left for workspace `to` by an agent of workspace `from` (whose folder is `cwd`), as the
// MCP server relays the tool call over the application's socket: a shell session of `from` sends
// it. Answers the socket's answer line.
export async function leaveNote(app, { from, cwd, to, text }) {
  const sender = await app.invokeOk("sessions_create", {
    session: {
      workspace_id: from,
      kind: "shell",
      cwd,
      command: null,
      agent: null,
      claude_session_uuid: null,
      initial_prompt: null,
      parent_session_id: null,
      notepad_id: null,
    },
  });
  return app.socketRequest({
    type: "request",
    id: 1,
    session: String(sender.id),
    method: "leave_note",
    params: { workspace_id: to, text },
  });
}
