// File names that are not UTF-8 in the diff tab of the real window: listed apart from one another
// and from a name that only reads like their bytes, drawn with those bytes marked, and opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { clickRow, openDiffTab, script, treeRows } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("diff-names");
const { dir } = gitProject(scratch, "shop", { "README.md": "hello\n" });
const tree = path.join(scratch, "shop-feat-names");
git(dir, "worktree", "add", "-q", "-b", "feat/names", tree);
// A name's bytes as written: each character of `name` one byte.
const bytes = (name) => Buffer.concat([Buffer.from(`${tree}/`), Buffer.from(name, "latin1")]);
fs.mkdirSync(path.join(tree, "odd"));
fs.writeFileSync(bytes("odd/caf\xe9.txt"), "latin e acute\n");
fs.writeFileSync(bytes("odd/caf\xe8.txt"), "latin e grave\n");
fs.writeFileSync(path.join(tree, "odd", "caf\\xe9.txt"), "a backslash and an x\n");

const diffText = (app) => script(app, "return document.querySelector('[data-diff-area]')?.innerText ?? ''");

test("names that are not UTF-8 in the diff tab", async () => {
  const app = await App.launch("diff-names");
  try {
    await app.step("listed and marked", async () => {
      await openDiffTab(app, dir, "feat/names", "head");
      await app.waitFor("the three odd files", async () => (await treeRows(app)).length === 4);
      assert.deepEqual((await treeRows(app)).slice(1).sort(), ["A caf\\xE8.txt +1 −0", "A caf\\xE9.txt +1 −0", "A caf\\xe9.txt +1 −0"]);
      const marked = await script(app, "return [...document.querySelectorAll('[role=tree] [data-name-bytes]')].map((e) => e.textContent)");
      assert.deepEqual(marked.sort(), ["\\xE8", "\\xE9"]);
      await app.screenshot("marked");
    });

    await app.step("opened", async () => {
      for (const [title, content] of [
        ["odd/caf\\xE9.txt", "latin e acute"],
        ["odd/caf\\xE8.txt", "latin e grave"],
        ["odd/caf\\xe9.txt", "a backslash and an x"],
      ]) {
        await clickRow(app, title);
        await app.waitFor(`the diff of ${title}`, async () => (await diffText(app)).includes(content));
      }
    });
  } finally {
    await app.close();
  }
});
