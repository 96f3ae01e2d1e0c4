// Text contrast in the real window, as axe-core's colour-contrast rule measures it on the drawn page:
// every settings section with and without content, a menu, the commit dialog and a creation card,
// each in light and in dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { App } from "../harness.mjs";
import { fixtures, git, gitProject, gitWorkspacesScratch, signIn, useGitWs, worktreeOf } from "../gitWorkspaces.mjs";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const sections = ["General", "Notifications", "Terminal", "Quick texts", "Workspaces", "Apps", "Vantorel", "Requirements", "About"];

const { scratch } = gitWorkspacesScratch("contrast");
const shop = gitProject(scratch, "shop", { "a.txt": "a\n", "b.txt": "b\n", "README.md": "hello\n" }).dir;
const looked = worktreeOf(shop, "feat/look");
git(shop, "worktree", "add", "-q", "-b", "feat/look", looked, "main");
// The commit dialog's quiet texts: a deleted path and a binary file's "bin".
fs.writeFileSync(path.join(looked, "a.txt"), "a changed\n");
fs.rmSync(path.join(looked, "b.txt"));
fs.writeFileSync(path.join(looked, "logo.bin"), Buffer.from([0, 1, 2, 0, 255, 0]));
const desktopFile = (name, title) => {
  const file = path.join(scratch, `${name}.desktop`);
  fs.writeFileSync(file, `[Desktop Entry]\nType=Application\nName=${title}\nExec=true %F\n`);
  return file;
};
const sourced = path.join(scratch, "env.sh");
fs.writeFileSync(sourced, "export A=1\n");

const script = (app, js, ...args) => app.driver.executeScript(js, ...args);
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const escape = (app) => app.driver.actions().sendKeys(Key.ESCAPE).perform();
const section = (app) => script(app, "return document.querySelector('[data-section]')?.dataset.section ?? null");

// The texts under `selector` that miss their contrast minimum, as axe reports them.
async function contrastFaults(app, selector) {
  await script(app, `if (!window.axe) { ${axeSource} }`);
  return script(
    app,
    `return axe
       .run(arguments[0], { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] })
       .then((r) => ({
         // The rule found text to measure: a selector that matched nothing would pass as well.
         measured: r.passes.length + r.violations.length > 0,
         faults: r.violations.flatMap((v) => v.nodes.map((n) => {
           const d = n.any[0]?.data ?? {};
           return n.html.slice(0, 160) + ' — ' + d.fgColor + ' on ' + d.bgColor + ' = ' + d.contrastRatio + ' (needs ' + d.expectedContrastRatio + ')';
         })),
       }))`,
    selector,
  );
}

// Checks `selector` in both appearances and leaves the window light.
async function readable(app, selector, where) {
  for (const theme of ["light", "dark"]) {
    await app.setTheme(theme);
    await app.waitFor(`${where} drawn`, () => script(app, "return !!document.querySelector(arguments[0])", selector));
    const { measured, faults } = await contrastFaults(app, selector);
    assert.ok(measured, `${where}, ${theme}: no text measured`);
    assert.deepEqual(faults, [], `${where}, ${theme}`);
  }
  await app.setTheme("light");
}

// Shows the settings section named `label` from the sheet's list.
async function showSection(app, label) {
  await script(
    app,
    "[...document.querySelectorAll('[data-settings-sheet] nav button')].find((b) => b.textContent.includes(arguments[0])).click()",
    label,
  );
  await app.waitFor(`the ${label} section`, () =>
    script(app, "return document.querySelector('[data-settings-sheet] h2')?.textContent === arguments[0]", label),
  );
}

async function everySection(app, content) {
  press(app, "ctrl+comma");
  await app.waitFor("the settings sheet", async () => (await section(app)) !== null);
  for (const label of sections) {
    await showSection(app, label);
    // The requirements' answers come from a check the section starts.
    if (label === "Requirements") await app.waitForText("the requirements checked", "Check again");
    await readable(app, "[data-settings-sheet]", `${label} ${content}`);
  }
}

test("text keeps its contrast minimum in light and dark", async () => {
  const app = await App.launch("contrast");
  try {
    await app.step("open", async () => {
      const added = await app.invokeOk("projects_add", { path: shop });
      await app.invokeOk("workspaces_refresh", { projectId: added.id });
      await app.invokeOk("settings_set", { key: "quick_texts", value: "[]" });
      await app.invokeOk("openers_set", { openers: [] });
      await app.invokeOk("startup_files_set", { files: [] });
      await signIn(app);
    });

    await app.step("settings without content", async () => {
      await everySection(app, "without content");
      await escape(app);
      await app.waitFor("the sheet closed", async () => (await section(app)) === null);
    });

    await app.step("settings with content", async () => {
      const quick = [
        { id: "untitled", label: "", text: "Look again.", send: false },
        { id: "review", label: "Review", text: "Review the change.", send: true },
      ];
      await app.invokeOk("settings_set", { key: "quick_texts", value: JSON.stringify(quick) });
      const openers = [desktopFile("fancy", "Fancy Editor"), desktopFile("plain", "Plain Viewer")].map((p) => ({ name: "", path: p }));
      await app.invokeOk("openers_set", { openers });
      await app.invokeOk("startup_files_set", { files: [sourced, path.join(scratch, "gone.sh")] });
      await signIn(app);
      await everySection(app, "with content");
    });

    await app.step("a menu", async () => {
      await showSection(app, "Terminal");
      await app.driver.findElement(By.css('[data-settings-sheet] button[aria-label="Add a file"]')).click();
      await app.waitFor("the add menu", () => script(app, "return !!document.querySelector('[role=menu]')"));
      await readable(app, "[role=menu]", "the add-a-file menu");
      await escape(app);
      await escape(app);
      await app.waitFor("the sheet closed", async () => (await section(app)) === null);
    });

    await app.step("the commit dialog and its menu", async () => {
      await app.waitFor("the row feat/look", () =>
        script(
          app,
          `const b = [...document.querySelectorAll('[data-workspace-row] button')].find((b) => b.querySelector('span.truncate')?.textContent === 'feat/look');
           if (b) b.click(); return !!b`,
        ),
      );
      await app.waitFor("feat/look in the header", () =>
        script(app, "return document.querySelector('header h1 + div p')?.textContent === 'feat/look'"),
      );
      await app.driver.findElement(By.css("button[aria-label='More actions']")).click();
      await app.waitFor("the actions menu", () => script(app, "return !!document.querySelector('[role=menu]')"));
      await readable(app, "[role=menu]", "the actions menu");
      await app.menuItem("Commit…");
      await app.waitForText("the changes", "logo.bin");
      await readable(app, "[role=dialog], [role=alertdialog]", "the commit dialog");
      await escape(app);
      await app.waitFor("the dialog closed", async () =>
        !(await script(app, "return !!document.querySelector('[role=dialog], [role=alertdialog]')")),
      );
    });

    await app.step("a creation card", async () => {
      // The tool holds its "ready" line back until told, so the card stays while it provisions.
      const go = path.join(scratch, "go");
      const run = path.join(process.env.WS_FAKE_DIR, "create.run");
      fs.rmSync(run);
      fs.writeFileSync(
        run,
        `set -o pipefail
bash ${JSON.stringify(path.join(fixtures, "ws-git", "create.run"))} "$@" | while IFS= read -r line; do
  case "$line" in *'"event":"ready"'*) while [ ! -e ${JSON.stringify(go)} ]; do sleep 0.1; done ;; esac
  printf '%s\\n' "$line"
done
`,
      );
      await app.waitFor("the New workspace dialog", async () => {
        if (await script(app, "return !!document.querySelector('input[aria-label=\"Branch name\"]')")) return true;
        press(app, "ctrl+shift+n");
        await new Promise((r) => setTimeout(r, 500));
        return false;
      });
      await readable(app, "[role=dialog]", "the New workspace dialog");
      await app.driver.findElement(By.css("input[aria-label='Branch name']")).sendKeys("fix/look");
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
      await app.waitFor("the card provisioning", () =>
        script(app, "return !!document.querySelector('[data-creation][data-phase=provisioning]')"),
      );
      await readable(app, "[data-creation]", "the creation card");
      fs.writeFileSync(go, "");
      await app.waitFor("the card gone", () => script(app, "return !document.querySelector('[data-creation]')"));
      useGitWs(process.env.WS_FAKE_DIR);
    });
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
