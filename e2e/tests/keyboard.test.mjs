// The keyboard in the real window, on a real worktree: Escape on the commit, pull-request and merge
// dialogs gives the keyboard back to the header button that opened them, from the overview and
// from the diff tab; Escape on a terminal tab's menu gives it back to the terminal; a Tab reaches
// the diff's lines, which Page Down then scrolls.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { clickRow, script } from "../diffTab.mjs";
import { App } from "../harness.mjs";
import { fixtures, git, gitIdentity, gitProject, gitWorkspacesScratch, signIn, worktreeOf, writeFiles } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("keyboard");
const ghDir = path.join(scratch, "gh");
fs.mkdirSync(ghDir);
Object.assign(process.env, { PATH: `${fixtures}/gh:${process.env.PATH}`, GH_FAKE_DIR: ghDir, ...gitIdentity });

// A branch one commit ahead of main (the merge's), with every line of a long file changed and
// not committed (the commit dialog's change, the diff to scroll).
const lines = (word) => Array.from({ length: 400 }, (_, i) => `${word} ${i}\n`).join("");
const { dir: shop } = gitProject(scratch, "shop", { "long.txt": lines("line") });
const tree = worktreeOf(shop, "feat/keys");
git(shop, "worktree", "add", "-q", "-b", "feat/keys", tree, "main");
writeFiles(tree, { "b.txt": "b\n" });
git(tree, "add", "-A");
git(tree, "commit", "-q", "-m", "b");
writeFiles(tree, { "long.txt": lines("changed") });

const press = (app, key) => app.driver.actions().sendKeys(key).perform();
const dialogOpen = (app) => script(app, "return !!document.querySelector('[role=alertdialog]')");
// The focused element, as "label" for a button with an accessible name, else a short tag.
const focused = (app) =>
  script(
    app,
    `const e = document.activeElement;
     if (!e || e === document.body) return 'body';
     if (e.classList.contains('xterm-helper-textarea')) return 'terminal';
     if (e.hasAttribute('data-diff-area')) return 'diff lines';
     return e.getAttribute('aria-label') || e.tagName.toLowerCase();`,
  );

// Waits for the keyboard to be on `expected`; while it waits, each minute's note says where it is.
async function keyboardOn(app, expected) {
  let last = "";
  await app.waitFor(
    () => `the keyboard on ${expected} (it is on ${last})`,
    async () => (last = await focused(app)) === expected,
  );
}

// Opens a dialog through the header button `button` and its menu entry `entry`, waits for `text`,
// presses Escape and waits for the keyboard to come back to the button.
async function escapeFrom(app, button, entry, text) {
  await (await app.driver.findElement(By.css(`button[aria-label='${button}']`))).click();
  await app.menuItem(entry);
  await app.waitForText(`the dialog of ${entry}`, text);
  await app.waitFor(`${entry} holding the keyboard`, async () =>
    script(app, "return !!document.activeElement?.closest('[role=alertdialog]')"),
  );
  await press(app, Key.ESCAPE);
  await app.waitFor(`${entry} closed`, async () => !(await dialogOpen(app)));
  await keyboardOn(app, button);
}

const dialogs = [
  ["More actions", "Commit…", "Changes · 1 / 1"],
  ["More actions", "Open PR…", "Push and open PR"],
  ["Other ways to finish", "Finish (Merge)…", "Merges feat/keys into main"],
];

test("the keyboard comes back after dialogs and menus, and scrolls the diff", async () => {
  const app = await App.launch("keyboard");
  try {
    await app.step("open", async () => {
      const added = await app.invoke("projects_add", { path: shop });
      assert.ok(added.ok, JSON.stringify(added.value));
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await signIn(app);
      await app.waitFor("the row of feat/keys", () =>
        script(app, "return [...document.querySelectorAll('[data-workspace-row]')].some((r) => r.textContent.includes('feat/keys'))"),
      );
      await script(
        app,
        "[...document.querySelectorAll('[data-workspace-row]')].find((r) => r.textContent.includes('feat/keys')).querySelector('button').click()",
      );
      await app.waitFor("the overview", () => script(app, "return !!document.querySelector('[data-workspace-id]')"));
    });

    for (const where of ["overview", "diff"]) {
      if (where === "diff")
        await app.step("open the diff", async () => {
          await app.driver.findElement(By.css('[aria-label="New tab"]')).click();
          await app.menuItem("± Diff");
          await app.waitFor("the diff tab", () => script(app, "return !!document.querySelector('[data-diff-area]')"));
        });
      for (const [button, entry, text] of dialogs)
        await app.step(`${entry} from the ${where}`, () => escapeFrom(app, button, entry, text));
    }

    await app.step("a Tab reaches the diff's lines, Page Down scrolls them", async () => {
      await app.waitFor("the row of long.txt", () =>
        script(app, "return [...document.querySelectorAll('[role=tree] [role=treeitem]')].some((r) => r.title === 'long.txt')"),
      );
      await clickRow(app, "long.txt");
      await app.waitFor("the long file", () =>
        script(app, "return document.querySelector('[data-diff-area]').scrollHeight > 2 * document.querySelector('[data-diff-area]').clientHeight"),
      );
      // The stop before the lines: the file list's handle.
      await script(app, "document.querySelector('[role=separator][aria-label=\"Resize the file list\"]').focus()");
      await press(app, Key.TAB);
      await keyboardOn(app, "diff lines");
      await press(app, Key.PAGE_DOWN);
      await app.waitFor("the lines scrolled", () => script(app, "return document.querySelector('[data-diff-area]').scrollTop > 0"));
    });

    await app.step("Escape on a terminal tab's menu", async () => {
      await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
      await keyboardOn(app, "terminal");
      // The page's own right-click: WebKit's driver ends one with a left-button release.
      await script(
        app,
        `const tab = document.querySelector('[role=tab][data-session-id][aria-selected=true]');
         const r = tab.getBoundingClientRect();
         tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.bottom - 4 }));`,
      );
      await app.waitFor("the session menu", () => script(app, "return !!document.querySelector('[data-context-menu]')"));
      await press(app, Key.ESCAPE);
      await app.waitFor("the menu closed", async () => !(await script(app, "return !!document.querySelector('[data-context-menu]')")));
      await keyboardOn(app, "terminal");
    });
  } finally {
    await app.close();
  }
});
