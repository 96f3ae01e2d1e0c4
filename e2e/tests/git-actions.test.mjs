// Git actions of a workspace in the real window, on real worktrees with a bare origin: a commit of
// one ticked file, a pull request whose first attempt fails at gh and whose retry makes no second
// commit, a merge finish that stops on a conflict in the main checkout and is concluded from the
// banner, and Destroy on a dirty worktree of a plain project; no macOS names on the way.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { App, scratchFolder } from "../harness.mjs";
import { fixtures, git, gitIdentity, gitProject, signIn, useGitWs, worktreeOf } from "../gitWorkspaces.mjs";

const scratch = scratchFolder("git");
const wsDir = path.join(scratch, "ws");
const ghDir = path.join(scratch, "gh");
fs.mkdirSync(ghDir);
useGitWs(wsDir);
Object.assign(process.env, {
  PATH: `${fixtures}/gh:${fixtures}:${process.env.PATH}`,
  WS_FAKE_DIR: wsDir,
  GH_FAKE_DIR: ghDir,
  ...gitIdentity,
});

const { dir: shop } = gitProject(scratch, "shop", { "a.txt": "a\n", "b.txt": "b\n", "README.md": "hello\n" });
function worktree(branch) {
  const dir = worktreeOf(shop, branch);
  git(shop, "worktree", "add", "-q", "-b", branch, dir, "main");
  return dir;
}

const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
// Every visible text, tooltip and accessible name of the page.
const allWords = (app) =>
  app.driver.executeScript(
    `return document.body.innerText + [...document.querySelectorAll('[title],[aria-label],[placeholder]')]
       .map((e) => [e.title, e.getAttribute('aria-label'), e.getAttribute('placeholder')].join(' ')).join(' ')`,
  );
async function noMacWords(app, where) {
  const words = await allWords(app);
  for (const word of ["⌘", "Finder", "Mac"]) assert.ok(!words.includes(word), `${where} shows ${word}`);
}

const click = (app, css) => app.driver.executeScript(`document.querySelector(arguments[0]).click()`, css);
async function select(app, label) {
  await app.waitFor(`the row ${label}`, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll('[data-workspace-row] button')].find((b) => b.querySelector('span.truncate')?.textContent === arguments[0]);
       if (b) b.click(); return !!b`,
      label,
    ),
  );
  await app.waitFor(`${label} in the header`, () =>
    app.driver.executeScript("return document.querySelector('header h1 + div p')?.textContent === arguments[0]", label),
  );
}
const porcelain = (dir) => git(dir, "status", "--porcelain").trimEnd();
const dialogOpen = (app) => app.driver.executeScript("return !!document.querySelector('[role=alertdialog]')");

test("commit, pull request, merge finish and destroy on real worktrees", async () => {
  const committing = worktree("feat/commit");
  const publishing = worktree("feat/publish");
  const merging = worktree("feat/merge");
  const destroying = worktree("feat/destroy");
  fs.writeFileSync(path.join(committing, "a.txt"), "a changed\n");
  fs.writeFileSync(path.join(committing, "b.txt"), "b changed\n");
  fs.writeFileSync(path.join(publishing, "a.txt"), "published\n");
  fs.writeFileSync(path.join(merging, "README.md"), "from the branch\n");
  git(merging, "commit", "-qam", "branch side");
  fs.writeFileSync(path.join(shop, "README.md"), "from main\n");
  git(shop, "commit", "-qam", "main side");
  fs.writeFileSync(path.join(destroying, "scratch.txt"), "unsaved\n");

  const app = await App.launch("git-actions");
  try {
    await app.step("open", async () => {
      const added = await app.invoke("projects_add", { path: shop });
      assert.ok(added.ok, JSON.stringify(added.value));
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await signIn(app);
    });

    await app.step("commit one ticked file", async () => {
      await select(app, "feat/commit");
      await click(app, "button[aria-label='More actions']");
      await app.menuItem("Commit…");
      await app.waitForText("the changes", "Changes · 2 / 2");
      await noMacWords(app, "the commit dialog");
      await click(app, "input[aria-label='Changes b.txt']");
      await app.waitForText("one ticked", "Changes · 1 / 2");
      await app.clickButton("Commit");
      await app.waitForText("the toast", "Committed");
      await app.waitFor("the dialog closed", async () => !(await dialogOpen(app)));
      assert.equal(porcelain(committing), " M b.txt");
      assert.equal(git(committing, "log", "-1", "--format=%s").trim(), "feat: commit");
      assert.equal(git(committing, "show", "--name-only", "--format=", "HEAD").trim(), "a.txt");
    });

    await app.step("pull request with a retry", async () => {
      fs.writeFileSync(path.join(ghDir, "pr-create.code"), "1");
      fs.writeFileSync(path.join(ghDir, "pr-create.err"), "gh: could not reach GitHub");
      await select(app, "feat/publish");
      await click(app, "button[aria-label='More actions']");
      await app.menuItem("Open PR…");
      const field = await app.waitFor("the commit message field", async () =>
        (await app.driver.findElements(By.css("input[placeholder='feat: describe the change ZQ-T42']")))[0],
      );
      await noMacWords(app, "the pull-request dialog");
      await field.sendKeys("feat: publish it");
      await app.clickButton("Push and open PR");
      await app.waitForText("the failure", "Cannot open the pull request");
      assert.ok(await dialogOpen(app));
      assert.equal(git(publishing, "log", "--format=%s", "main..HEAD").trim(), "feat: publish it");
      assert.equal(git(shop, "ls-remote", "origin", "feat/publish").trim() !== "", true);

      fs.rmSync(path.join(ghDir, "pr-create.code"));
      fs.rmSync(path.join(ghDir, "pr-create.err"));
      await app.clickButton("Push and open PR");
      await app.waitForText("the pull request toast", "Pull request opened");
      await app.waitForText("its address", "https://github.com/example/repo/pull/7");
      assert.equal(git(publishing, "log", "--format=%s", "main..HEAD").trim(), "feat: publish it");
      assert.equal(porcelain(publishing), "");
    });

    await app.step("merge finish stops on a conflict", async () => {
      await select(app, "feat/merge");
      await noMacWords(app, "the workspace header");
      await click(app, "button[aria-label='Other ways to finish']");
      await app.menuItem("Finish (Merge)…");
      await app.waitForText("the merge dialog", "Clean · 1 commit to merge");
      await noMacWords(app, "the finish dialog");
      await app.clickButton("Merge");
      await app.waitForText("the conflict toast", "Merging feat/merge hit conflicts");
      await app.waitFor("the dialog closed", async () => !(await dialogOpen(app)));
      assert.ok(!(await bodyText(app)).includes("Cannot finish"));
      await app.waitForText("the banner on main", "merging feat/merge into main · 1 conflicted file\nREADME.md");
      await app.waitFor("main selected", async () => (await bodyText(app)).includes("project root, not a worktree"));
    });

    await app.step("abort asks, conclude ends the merge", async () => {
      await app.clickButton("Abort merge");
      await app.waitForText("the question", "Abort the merge of feat/merge?");
      await app.clickButton("Keep merging");
      await app.waitFor("the question gone", async () => !(await dialogOpen(app)));
      assert.ok(fs.existsSync(path.join(shop, ".git", "MERGE_HEAD")));

      fs.writeFileSync(path.join(shop, "README.md"), "both\n");
      git(shop, "add", "README.md");
      await app.waitForText("every file staged", "Every file is staged");
      await app.clickButton("Conclude merge");
      await app.waitForText("the concluded toast", "Merge concluded");
      await app.waitFor("the banner gone", async () => !(await bodyText(app)).includes("Conclude merge"));
      assert.ok(!fs.existsSync(path.join(shop, ".git", "MERGE_HEAD")));
      assert.equal(git(shop, "show", "HEAD:README.md"), "both\n");
    });

    await app.step("destroy a dirty worktree", async () => {
      await select(app, "feat/destroy");
      await click(app, "button[aria-label='More actions']");
      await app.menuItem("Destroy");
      await app.waitForText("the warning", "⚠ Uncommitted changes will be lost.");
      await noMacWords(app, "the destroy dialog");
      // A plain project's workspace has no Herd link and no database to remove or keep.
      const dialog = await app.driver.executeScript("return document.querySelector('[role=alertdialog]').textContent");
      assert.match(dialog, /The worktree of feat-destroy will be removed\./);
      assert.doesNotMatch(dialog, /Herd|database/);
      await app.clickButton("Destroy");
      await app.waitForText("the toast", "Workspace destroyed");
      await app.waitFor("the worktree gone", () => !fs.existsSync(destroying));
      await app.waitFor("the row gone", async () =>
        app.driver.executeScript(
          "return ![...document.querySelectorAll('[data-workspace-row]')].some((r) => r.textContent.includes('feat/destroy'))",
        ),
      );
    });
  } finally {
    await app.close();
  }
});
