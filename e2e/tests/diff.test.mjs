// The diff tab in the real window, on a real worktree: the file tree with a rename, a binary and
// nested files; the scope switch; a file edited on disk reloading in place; a review comment
// sent to the fake agent.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { clickRow, openCommentField, openDiffTab, script, setScope, shownFile, treeRows } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, writeFiles } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("diff");

const numbered = (n, word) => Array.from({ length: n }, (_, i) => `export const ${word}${i} = ${i};`).join("\n") + "\n";
const { dir } = gitProject(scratch, "shop", {
  "README.md": "hello\n",
  "old-name.txt": "a file that only moves\n".repeat(20),
  "logo.bin": Buffer.from([0, 1, 2, 3, 0, 255]),
  "long.ts": numbered(400, "v"),
});
const tree = path.join(scratch, "shop-feat-diff");
git(dir, "worktree", "add", "-q", "-b", "feat/diff", tree);
// Committed on the branch: seen against main, not against HEAD.
git(tree, "mv", "old-name.txt", "new-name.txt");
writeFiles(tree, { "src/deep/nested/inner.ts": "export const inner = 1;\n", "src/top.ts": "export const top = 1;\n" });
git(tree, "add", "-A");
git(tree, "commit", "-q", "-m", "rename and nested files");
// In the working tree only.
writeFiles(tree, {
  "logo.bin": Buffer.from([0, 9, 9, 9, 0, 254, 7]),
  "long.ts": numbered(400, "w"),
  "esc.ts": 'const clear = "\u001b[2J";\n',
});

const diffText = (app) => script(app, "return document.querySelector('[data-diff-area]')?.innerText ?? ''");
const scrollTop = (app) => script(app, "return document.querySelector('[data-diff-area]').scrollTop");

// Presses the "+" of line 1 in the first row (or half) of `rows` that shows `text`, types the
// comment and submits it with Ctrl+Enter; resolves once the form is gone and the comment stands
// under its line.
async function commentOnLine1(app, rows, text, comment) {
  const field = await openCommentField(app, rows, text);
  await field.sendKeys(comment);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
  await app.waitFor("the comment under its line", () =>
    script(
      app,
      "return !document.querySelector('[data-diff-area] textarea') && !!document.querySelector('[data-diff-area] [data-notes]')?.innerText.includes(arguments[0])",
      comment,
    ),
  );
}

async function waitRows(app, what, check) {
  let last = [];
  try {
    await app.waitFor(what, async () => check((last = await treeRows(app))));
  } catch (error) {
    throw new Error(`${error.message}; rows: ${JSON.stringify(last)}`);
  }
}

test("the diff tab of a worktree", async () => {
  const app = await App.launch("diff");
  try {
    await app.step("open", async () => {
      await openDiffTab(app, dir, "feat/diff", "base");
    });

    await app.step("lists", async () => {
      await waitRows(app, "the changed files against main", (rows) => rows.some((r) => r.includes("new-name.txt")));
      const rows = await treeRows(app);
      assert.deepEqual(
        rows.map((r) => r.replace(/ \+\d+ −\d+$/, "")),
        ["dir ▾ src", "dir ▾ deep", "dir ▾ nested", "A inner.ts", "A top.ts", "A esc.ts", "M logo.bin bin", "M long.ts", "R new-name.txt"],
      );
      assert.equal(await script(app, "return document.querySelector('select[aria-label=Compare]').value"), "base:main");
      // The list's first entry, in git's order, is shown first.
      await app.waitFor("the first file's diff", async () => (await shownFile(app)) === "esc.ts");
      await clickRow(app, "new-name.txt");
      await app.waitFor("the renamed file", async () => (await shownFile(app)) === "new-name.txt");
      await clickRow(app, "logo.bin");
      await app.waitFor("the binary notice", async () => (await diffText(app)).includes("Binary file"));
      await app.screenshot("lists");
    });

    await app.step("scope", async () => {
      await setScope(app, "head");
      await waitRows(app, "only the working tree's changes", (rows) => rows.join() === "A esc.ts +1 −0,M logo.bin bin,M long.ts +400 −400");
      assert.equal(await shownFile(app), "logo.bin");
    });

    await app.step("reload in place", async () => {
      await clickRow(app, "long.ts");
      await app.waitFor("the long diff, coloured", () =>
        script(
          app,
          "return document.querySelector('[data-diff-area]')?.dataset.diffFile === 'long.ts' && !!document.querySelector('[data-diff-area] .hljs-keyword')",
        ),
      );
      // Near the end, with the edited last line in view (a little short of the end, so that the
      // kept offset is not merely the end's): only the rows in view are in the page.
      const top = await script(
        app,
        "const a = document.querySelector('[data-diff-area]'); a.scrollTop = a.scrollHeight - a.clientHeight - 10; return a.scrollTop",
      );
      assert.ok(top > 900, `scrolled to ${top}`);
      await app.waitFor("the scroll", async () => (await scrollTop(app)) === top);
      await app.waitFor("the last lines drawn", async () => (await diffText(app)).includes("w399 = 399"));
      assert.ok(!(await diffText(app)).includes("v0 = 0"), "rows far above the viewport are not drawn");
      writeFiles(tree, { "long.ts": numbered(400, "w").replace("w399 = 399", "w399 = 'edited'") });
      await app.waitFor("the edit", async () => (await diffText(app)).includes("'edited'"));
      assert.equal(await scrollTop(app), top);
      await clickRow(app, "esc.ts");
      await app.waitFor("the other file", async () => (await shownFile(app)) === "esc.ts");
      assert.equal(await scrollTop(app), 0);
    });

    await app.step("comment", async () => {
      await commentOnLine1(app, "[data-diff-area] [data-line-kind]", "clear", "Say what this clears");
      assert.equal(
        await script(app, "return [...document.querySelectorAll('button')].filter((b) => b.textContent === 'esc.ts:1').length"),
        1,
      );
      await app.screenshot("comment");
      await script(app, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Send to the agent').click()");
      let prompt = null;
      await app.waitFor("the agent started with the review", () => {
        const runs = fs.existsSync(agentLog) ? fs.readFileSync(agentLog, "utf8").trim().split("\n").filter(Boolean) : [];
        prompt = runs.map((l) => JSON.parse(l).args.at(-1)).find((a) => a?.startsWith("Review comments")) ?? null;
        return prompt !== null;
      });
      assert.equal(
        prompt,
        'Review comments on the current diff, please address them:\n\nesc.ts:1\n> const clear = "[2J";\nSay what this clears',
      );
      assert.ok(!prompt.includes("\u001b"));
    });

    await app.step("dark", async () => {
      await script(app, "[...document.querySelectorAll('[role=tab][data-session-id]')].find((t) => t.textContent.includes('Diff')).click()");
      await app.waitFor("the diff tab again", () => script(app, "return !!document.querySelector('[role=tree]')"));
      await clickRow(app, "long.ts");
      await app.waitFor("long.ts shown", async () => (await shownFile(app)) === "long.ts");
      assert.equal((await app.invoke("settings_set", { key: "app_theme", value: "dark" })).ok, true);
      await app.waitFor("the diff drawn dark", () =>
        script(app, "return document.querySelector('[data-diff-area] [data-theme]')?.dataset.theme === 'dark'"),
      );
      await app.screenshot("dark");
    });

    await app.step("split", async () => {
      await script(app, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'split').click()");
      await app.waitFor("the split view, coloured", () =>
        script(app, "return !!document.querySelector('[data-diff-area] .split-diff-view [data-half=new] .hljs-keyword')"),
      );
      await app.screenshot("split-dark");
      assert.equal((await app.invoke("settings_set", { key: "app_theme", value: "light" })).ok, true);
      await app.waitFor("the split view light", () =>
        script(app, "return document.querySelector('[data-diff-area] [data-theme]')?.dataset.theme === 'light'"),
      );
      await clickRow(app, "esc.ts");
      await app.waitFor("esc.ts shown", async () => (await shownFile(app)) === "esc.ts");
      await commentOnLine1(app, "[data-diff-area] [data-half=new]", "clear", "A note in split view");
      await app.waitFor("the comment listed", () =>
        script(app, "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'esc.ts:1')"),
      );
      await app.screenshot("split-light");
    });
  } finally {
    await app.close();
  }
});
