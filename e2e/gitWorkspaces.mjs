// Real git projects for the window tests: a repository with a bare origin, and the fake ws steered
// by the scripts of tests/fixtures/ws-git so that creating, listing, finishing and destroying
// workspaces makes and removes real worktrees beside the project.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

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

// The folder the fake ws gives the workspace of `branch` in `project`.
export const worktreeOf = (project, branch) =>
  `${project}-${branch.toLowerCase().replaceAll("/", "-").replace(/[^a-z0-9-]/g, "-")}`;

const answer = (app, cmd, result, times = 1000) => app.invoke("shell:test_answer", { cmd, result, times });

// Signed in through a canned status, on a fresh page whose first project load has answered.
export async function signIn(app) {
  await answer(app, "vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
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
