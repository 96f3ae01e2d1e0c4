// The diff tab at a big workspace's scale, in the real window: "Load anyway" on a minified file
// of one 30 MB line draws the diff with the line cut and leaves the window answering and its web
// process bounded; with the diff open on 20,000 changes while 20,000 more files are written,
// typed keys reach the screen, the list loads one at a time and ends as git's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { clickRow, listMarks, openCommentField, openDiffTab, script, shownFile, treeFiles } from "../diffTab.mjs";
import { App, quietDown, residentMib, webProcess } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, writeFiles } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("diff-scale");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The window answers: a script runs and a frame is drawn.
const nextFrame = (app) =>
  app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => done(true));");

test("Load anyway on a minified file of one 30 MB line", async () => {
  const minified = (mark) => `var a=${"x".repeat(15_000_000)}${mark}${"y".repeat(15_000_000)};`;
  const { dir } = gitProject(scratch, "min", { "small.ts": "export const a = 1;\n", "web/app.min.js": minified("0") });
  const tree = path.join(scratch, "min-feat-min");
  git(dir, "worktree", "add", "-q", "-b", "feat/min", tree);
  writeFiles(tree, { "small.ts": "export const a = 2;\n", "web/app.min.js": minified("1") });

  const app = await App.launch("diff-min");
  try {
    await app.step("open", async () => {
      await openDiffTab(app, dir, "feat/min", "head");
      await app.waitFor("both files", async () => (await treeFiles(app)) === 2);
      await clickRow(app, "web/app.min.js");
      await app.waitFor("the long-diff notice", () =>
        script(app, "return document.querySelector('[data-diff-area]')?.innerText.includes('Very long diff')"),
      );
    });

    await app.step("load anyway", async () => {
      const web = webProcess(await app.pid());
      await script(app, "[...document.querySelectorAll('[data-diff-area] button')].find((b) => b.textContent === 'Load anyway').click()");
      await app.waitFor("the diff drawn with its line cut", () =>
        script(app, "return document.querySelector('[data-diff-area] [data-cut]')?.textContent ?? null"),
      );
      const marks = await script(app, "return [...document.querySelectorAll('[data-diff-area] [data-cut]')].map((m) => m.textContent)");
      assert.deepEqual(marks, [" … 29,990,008 more characters", " … 29,990,008 more characters"]);
      // Measured from once the drawing is done, which a loaded machine draws out.
      await nextFrame(app);
      await quietDown(web);
      const drawn = residentMib(web);
      await sleep(3000);
      await nextFrame(app);
      const later = residentMib(web);
      assert.ok(later < drawn + 100, `the web process stays put: ${drawn.toFixed(0)} MiB drawn, ${later.toFixed(0)} MiB 3 s later`);
      assert.ok(later < 2048, `the web process is bounded: ${later.toFixed(0)} MiB`);
      await app.screenshot("cut");
    });

    await app.step("the rest stays usable", async () => {
      await clickRow(app, "small.ts");
      await app.waitFor("the small file's diff", async () =>
        (await shownFile(app)) === "small.ts" &&
        (await script(app, "return document.querySelector('[data-diff-area]').innerText.includes('export const a = 2;')")),
      );
      const field = await openCommentField(app);
      await field.sendKeys("fine");
      assert.equal(await field.getAttribute("value"), "fine");
    });
  } finally {
    await app.close();
  }
});

test("typing while an agent writes 20,000 files into a workspace of 20,000 changes", async () => {
  const { dir } = gitProject(scratch, "big", { "a.ts": "export const a = 1;\n" });
  const tree = path.join(scratch, "big-feat-big");
  git(dir, "worktree", "add", "-q", "-b", "feat/big", tree);
  const generate = (root, n, from = 0) => {
    for (let d = 0; d < n / 200; d++) {
      const folder = path.join(tree, root, `d${String(d + from / 200).padStart(3, "0")}`);
      fs.mkdirSync(folder, { recursive: true });
      for (let f = 0; f < 200; f++) fs.writeFileSync(path.join(folder, `generated-source-file-${f}.ts`), `export const v = ${f};\n`);
    }
  };
  writeFiles(tree, { "a.ts": "export const a = 2;\n" });
  generate("gen", 20_000);
  const gitCount = () =>
    execFileSync("git", ["-C", tree, "status", "--porcelain", "-uall"], { encoding: "utf8", maxBuffer: 1 << 28 }).split("\n").filter(Boolean).length;

  const app = await App.launch("diff-big");
  try {
    await app.step("open", async () => {
      await openDiffTab(app, dir, "feat/big", "head");
      await app.waitFor("the 20,001 files", async () => (await treeFiles(app)) === 20_001);
      await app.waitFor("a.ts shown", async () => (await shownFile(app)) === "a.ts");
    });

    await app.step("type while files are written", async () => {
      const field = await openCommentField(app);
      await script(app, "performance.clearMarks()");
      // A build's output: 20,000 files in 100 folders, a folder every 100 ms.
      let written = 0;
      const writing = (async () => {
        for (; written < 20_000; written += 200) {
          generate("out", 200, written);
          await sleep(100);
        }
      })();
      let typed = "";
      while (written < 20_000) {
        const key = String.fromCharCode(97 + (typed.length % 26));
        await app.driver.actions().sendKeys(key).perform();
        typed += key;
      }
      await writing;
      const want = gitCount();
      assert.equal(want, 40_001);
      await app.waitFor("the list as git has it", async () => (await treeFiles(app)) === want);
      await app.waitFor("the keys typed on the screen", async () => (await field.getAttribute("value")) === typed);
      assert.ok(typed.length > 10, `keys typed while writing: ${typed.length}`);
    });

    await app.step("no overlapping loads", async () => {
      // Every list asked for after the first settles before the next is asked for.
      await app.waitFor("the last load settled", () =>
        script(
          app,
          `const m = performance.getEntriesByType('mark').filter((e) => e.name.startsWith('tavrick:diff:list-'));
           return m.length > 0 && m.at(-1).name !== 'tavrick:diff:list-asked';`,
        ),
      );
      const marks = await listMarks(app);
      let out = 0;
      for (const m of marks) {
        out += m === "asked" ? 1 : -1;
        assert.ok(out <= 1 && out >= -1, `loads one at a time: ${marks.join(" ")}`);
      }
      assert.ok(marks.filter((m) => m === "asked").length >= 2, `the list was reloaded: ${marks.join(" ")}`);
    });
  } finally {
    await app.close();
  }
});
