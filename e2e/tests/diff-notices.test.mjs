// In the real window, on a real worktree: the diff's mode buttons mark the active mode, the notices
// in the corner leave the review column's button free, names with a right-to-left override are
// drawn in the order they were written (in the diff, the sidebar and the workspace overview), and
// the settings' choices are drawn whole.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { clickRow, openDiffTab, script } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { git, gitProject, gitWorkspacesScratch, leaveNote, writeFiles } from "../gitWorkspaces.mjs";

const { scratch, agentLog } = gitWorkspacesScratch("notices");

// A project and a file whose names would read reversed: "shop" + RLO + "gnp.exe", RLO + "txt.exe";
// the project's `.env` names a database and an address the same way.
const rlo = "\u202E";
const { dir } = gitProject(scratch, `shop${rlo}gnp.exe`, {
  "README.md": "hello\n",
  ".env": `APP_URL=http://shop${rlo}gnp.test\nDB_DATABASE=shop${rlo}gnp_db\n`,
});
const tree = path.join(scratch, "shop-feat-notices");
git(dir, "worktree", "add", "-q", "-b", "feat/notices", tree);
writeFiles(tree, { [`${rlo}txt.exe`]: "not a program\n", "notes.md": "first line\n" });

const colours = (app) =>
  script(
    app,
    `const probe = document.createElement('span');
     probe.className = 'text-signal-text';
     document.body.append(probe);
     const accent = getComputedStyle(probe).color;
     probe.remove();
     const button = (t) => [...document.querySelectorAll('button')].find((b) => b.textContent === t);
     return { accent, ...Object.fromEntries(['unified', 'split'].map((t) => [t, {
       pressed: button(t).getAttribute('aria-pressed'), color: getComputedStyle(button(t)).color }])) };`,
  );

function assertActive(seen, active, other) {
  assert.equal(seen[active].pressed, "true");
  assert.equal(seen[other].pressed, "false");
  assert.equal(seen[active].color, seen.accent, `the active mode in the accent colour: ${JSON.stringify(seen)}`);
  assert.notEqual(seen[other].color, seen[active].color, `the other mode in another colour: ${JSON.stringify(seen)}`);
}

// Where the letters of `name`'s text node inside `selector` are drawn: the left edge of each
// character, in the order they are written.
const letterEdges = (app, selector, text) =>
  script(
    app,
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     if (!el) return null;
     const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
     while (walker.nextNode()) {
       const node = walker.currentNode, at = node.textContent.indexOf(arguments[1]);
       if (at < 0) continue;
       return [...arguments[1]].map((_, i) => {
         const r = document.createRange();
         r.setStart(node, at + i);
         r.setEnd(node, at + i + 1);
         return r.getBoundingClientRect().left;
       });
     }
     return null;`,
    selector,
    text,
  );

const leakedControls = (app) =>
  script(
    app,
    `const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     const found = [];
     while (walker.nextNode()) if (/\\p{Bidi_Control}/u.test(walker.currentNode.textContent)) found.push(walker.currentNode.textContent);
     return found;`,
  );

const sendButton = (app) => app.driver.findElement(By.xpath("//button[normalize-space(.)='Send to the agent']"));

// Whether any notice card covers the button's box, and what the page finds at its centre.
const sendButtonCovered = (app) =>
  script(
    app,
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Send to the agent');
     const r = b.getBoundingClientRect();
     const cards = [...document.querySelectorAll('[aria-live=polite] > li')].map((li) => li.getBoundingClientRect());
     const overlaps = cards.some((c) => c.left < r.right && r.left < c.right && c.top < r.bottom && r.top < c.bottom);
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return { cards: cards.length, overlaps, hitsButton: b.contains(hit) };`,
  );

test("the diff header, the notices in the corner and names with a right-to-left override", async () => {
  const app = await App.launch("diff-notices");
  try {
    await app.step("open", async () => {
      // Wide enough for the project's whole name.
      await app.invoke("settings_set", { key: "sidebar_width", value: "400" });
      await openDiffTab(app, dir, "feat/notices", "head");
      await app.waitFor("the two new files", () =>
        script(app, "return document.querySelectorAll('[role=tree] [role=treeitem]').length === 2"),
      );
    });

    await app.step("mode", async () => {
      assertActive(await colours(app), "unified", "split");
      await app.screenshot("diff-header-light");
      await app.driver.findElement(By.xpath("//button[normalize-space(.)='split']")).click();
      await app.waitFor("split pressed", async () => (await colours(app)).split.pressed === "true");
      assertActive(await colours(app), "split", "unified");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "dark" })).ok);
      await app.waitFor("the dark accent", async () => (await colours(app)).accent === "rgb(113, 133, 255)");
      assertActive(await colours(app), "split", "unified");
      await app.driver.findElement(By.xpath("//button[normalize-space(.)='unified']")).click();
      await app.waitFor("unified pressed", async () => (await colours(app)).unified.pressed === "true");
      assertActive(await colours(app), "unified", "split");
      await app.screenshot("diff-header-dark");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "light" })).ok);
      await app.waitFor("the light accent", async () => (await colours(app)).accent === "rgb(36, 56, 232)");
    });

    await app.step("names", async () => {
      // Drawn as written: the override shown as its code, "txt" left of "exe", "shop" left of "gnp".
      const file = await letterEdges(app, "[role=tree] [role=treeitem]", "⟨U+202E⟩txt.exe");
      assert.ok(file, "the file's row shows the override's code");
      assert.ok(file.every((x, i) => i === 0 || x > file[i - 1]), `the file's letters left to right: ${file}`);
      const projectName = await letterEdges(app, "[data-sidebar] button", "shop⟨U+202E⟩gnp.exe");
      assert.ok(projectName, "the sidebar shows the project's override as its code");
      assert.ok(projectName.every((x, i) => i === 0 || x > projectName[i - 1]), `the project's letters left to right: ${projectName}`);
      assert.deepEqual(await leakedControls(app), []);
      await clickRow(app, "⟨U+202E⟩txt.exe");
      await app.waitFor("the file shown", () =>
        script(app, "return document.querySelector('[data-diff-area]')?.dataset.diffFile === arguments[0]", `${rlo}txt.exe`),
      );
      await app.screenshot("names-light");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "dark" })).ok);
      await app.waitFor("the dark accent", async () => (await colours(app)).accent === "rgb(113, 133, 255)");
      await app.screenshot("names-dark");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "light" })).ok);
    });

    await app.step("notices", async () => {
      await clickRow(app, "notes.md");
      await app.waitFor("the line's + button", () =>
        script(
          app,
          `const row = [...document.querySelectorAll('[data-diff-area] [data-line-kind]')].find((r) => r.textContent.includes('first line'));
           row?.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
           const add = row?.querySelector('button[aria-label="Comment on line 1"]');
           add?.click();
           return !!add;`,
        ),
      );
      const field = await app.waitFor(
        "the comment field",
        async () => (await app.driver.findElements(By.css("textarea[placeholder='Comment for the agent…']")))[0] ?? null,
      );
      await field.sendKeys("Say more");
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
      await app.waitFor("the comment listed", () =>
        script(app, "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'notes.md:1')"),
      );

      // The first send fails: its error toast stays until dismissed, in the corner of the review column.
      await app.invoke("shell:test_answer", { cmd: "sessions_create", error: { kind: "db", message: "disk I/O error" }, times: 1 });
      await sendButton(app).click();
      await app.waitFor("the error toast", () =>
        script(app, "return [...document.querySelectorAll('[role=alert]')].some((t) => t.textContent.includes('Cannot reach the agent'))"),
      );
      await app.waitFor("the button clear of the notices", async () => {
        const seen = await sendButtonCovered(app);
        return seen.cards > 0 && !seen.overlaps && seen.hitsButton;
      });
      await app.screenshot("notices-light");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "dark" })).ok);
      await app.waitFor("the dark accent", async () => (await colours(app)).accent === "rgb(113, 133, 255)");
      await app.screenshot("notices-dark");
      assert.ok((await app.invoke("settings_set", { key: "app_theme", value: "light" })).ok);

      // The retry is a real click on the button, with the error toast still up.
      await sendButton(app).click();
      await app.waitFor("the agent started with the review", () => {
        const runs = fs.existsSync(agentLog) ? fs.readFileSync(agentLog, "utf8").trim().split("\n").filter(Boolean) : [];
        return runs.some((l) => JSON.parse(l).args.at(-1)?.startsWith("Review comments"));
      });

      // With every notice gone the button is back at the column's foot.
      await script(app, "document.querySelectorAll('[aria-live=polite] [aria-label=Dismiss]').forEach((b) => b.click())");
      await app.waitFor("the notices gone", () => script(app, "return !document.querySelector('[aria-live=polite]')"));
      assert.equal(await script(app, "return document.documentElement.style.getPropertyValue('--notice-reserve')"), "");
    });

    await app.step("settings choices", async () => {
      await app.invoke("shell:test_menu", { id: "settings" });
      await app.waitFor("the settings sheet", () => script(app, "return !!document.querySelector('[data-settings-sheet] nav')"));
      const sections = await script(app, "return [...document.querySelectorAll('[data-settings-sheet] nav button')].map((b) => b.textContent.trim())");
      const cut = [];
      for (const label of sections) {
        await script(
          app,
          "[...document.querySelectorAll('[data-settings-sheet] nav button')].find((b) => b.textContent.trim() === arguments[0]).click()",
          label,
        );
        // The section whose selects are measured next is the one clicked, not the one shown before.
        await app.waitFor(`the ${label} section`, () =>
          script(
            app,
            "return document.querySelector('[data-settings-sheet] nav [aria-current=page]')?.textContent.trim() === arguments[0]",
            label,
          ),
        );
        // A select is as wide as its widest choice needs; one drawn narrower cuts it.
        cut.push(
          ...(await script(
            app,
            `return [...document.querySelectorAll('[data-settings-sheet] [data-section] select')].flatMap((s) => {
               const capped = s.getBoundingClientRect().width;
               const old = s.style.maxWidth;
               s.style.maxWidth = 'none';
               const whole = s.getBoundingClientRect().width;
               s.style.maxWidth = old;
               return capped + 0.5 < whole ? [s.getAttribute('aria-label') + ': ' + capped + ' < ' + whole] : [];
             });`,
          )),
        );
      }
      if (sections.includes("Terminal")) await app.screenshot("settings-terminal");
      assert.deepEqual(cut, []);
    });

    await app.step("overview names", async () => {
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the settings sheet closed", () => script(app, "return !document.querySelector('[data-settings-sheet]')"));
      const [project] = await app.invokeOk("projects_list");
      const list = await app.invokeOk("workspaces_refresh", { projectId: project.id });
      const main = list.find((w) => w.is_main);
      const worktree = list.find((w) => w.path === tree);
      assert.ok(main && worktree, JSON.stringify(list));
      // A note from a session of the worktree: its sender line is "<project> · <branch>".
      const answer = await leaveNote(app, { from: worktree.id, cwd: tree, to: main.id, text: "hello" });
      assert.equal(answer.error ?? null, null, JSON.stringify(answer));
      await script(app, `document.querySelector("[data-workspace-row='${main.id}'] button").click()`);
      await app.waitFor("the main checkout's overview with the note", () =>
        script(app, "return !!document.querySelector(\"[data-field='Database']\") && !!document.querySelector('[data-notes] li')"),
      );
      const drawn = {
        database: ["[data-field='Database'] dd", "shop⟨U+202E⟩gnp_db"],
        preview: ["[data-field='Preview'] button", "shop⟨U+202E⟩gnp.test"],
        sender: ["[data-notes] li", "shop⟨U+202E⟩gnp.exe · feat/notices"],
      };
      for (const [what, [selector, text]] of Object.entries(drawn)) {
        const edges = await letterEdges(app, selector, text);
        assert.ok(edges, `the ${what} shows the override as its code`);
        assert.ok(edges.every((x, i) => i === 0 || x > edges[i - 1]), `the ${what}'s letters left to right: ${edges}`);
        const isolation = await script(
          app,
          "const b = document.querySelector(arguments[0] + ' bdi'); return b ? getComputedStyle(b).unicodeBidi : null",
          selector,
        );
        assert.equal(isolation, "isolate", `the ${what} drawn in an isolate of its own`);
      }
      assert.deepEqual(await leakedControls(app), []);
      await app.screenshot("overview-names");
    });
  } finally {
    await app.close();
  }
});
