// The settings sheet in the real window: every change takes effect at once in the core, the live
// terminal and the files the core writes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { App, scratchFolder } from "../harness.mjs";
import { fixtures, gitProject, signIn, signInScreen } from "../gitWorkspaces.mjs";

const scratch = scratchFolder("settings");
const bin = path.join(scratch, "bin");
fs.mkdirSync(bin);
fs.mkdirSync(path.join(scratch, "ws"));
const tool = (name) => fs.writeFileSync(path.join(bin, name), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
tool("codex");
Object.assign(process.env, {
  PATH: `${bin}:${fixtures}:${process.env.PATH}`,
  WS_FAKE_DIR: path.join(scratch, "ws"),
});
const { dir: repo } = gitProject(scratch, "alpha");
const desktopFile = (name, title) => {
  const file = path.join(scratch, `${name}.desktop`);
  fs.writeFileSync(file, `[Desktop Entry]\nType=Application\nName=${title}\nExec=true %F\n`);
  return file;
};

const menu = (app, id) => app.invoke("shell:test_menu", { id });
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });
const script = (app, js, ...args) => app.driver.executeScript(js, ...args);
const section = (app) => script(app, "return document.querySelector('[data-section]')?.dataset.section ?? null");
const sheetText = (app) => script(app, "return document.querySelector('[data-settings-sheet]')?.innerText ?? ''");
const escape = (app) => app.driver.actions().sendKeys(Key.ESCAPE).perform();

async function showSection(app, label, id) {
  await app.driver.findElement(By.xpath(`//*[@data-settings-sheet]//nav/button[contains(., '${label}')]`)).click();
  await app.waitFor(`the ${label} section`, async () => (await section(app)) === id);
}
const byLabel = (app, label) => app.driver.findElement(By.css(`[data-settings-sheet] [aria-label="${label}"]`));
async function choose(app, label, value) {
  await script(
    app,
    `const s = document.querySelector('[data-settings-sheet] select[aria-label="' + arguments[0] + '"]');
     s.value = arguments[1];
     s.dispatchEvent(new Event('change', { bubbles: true }));`,
    label,
    value,
  );
}
const clickText = (app, text) =>
  app.driver.findElement(By.xpath(`//*[@data-settings-sheet]//button[normalize-space(.)='${text}']`)).click();
const terminal = (app) =>
  script(app, "const t = window.__tavrickTerminals?.raw(); return t ? { size: t.options.fontSize, cols: t.cols, rows: t.rows } : null");
const terminalText = (app) => script(app, "return window.__tavrickTerminals?.text() ?? ''");

async function openWorkspace(app) {
  await signIn(app);
  await app.waitFor("the workspace", async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
    return script(app, "return !!document.querySelector('[data-workspace-id]')");
  });
}

test("the settings sheet takes effect at once", async () => {
  const app = await App.launch("settings", { account: true });
  try {
    await app.step("open", async () => {
      const added = await app.invoke("projects_add", { path: repo });
      assert.ok(added.ok, JSON.stringify(added.value));
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await openWorkspace(app);
      await menu(app, "new-shell-tab");
      await app.waitFor("a shell", async () => (await terminal(app)) !== null && (await terminalText(app)).length > 0);
    });

    await app.step("open-and-close", async () => {
      press(app, "ctrl+comma");
      await app.waitFor("General", async () => (await section(app)) === "general");
      await escape(app);
      await app.waitFor("the sheet closed", async () => (await section(app)) === null);
      await app.waitFor("the terminal focused", () => script(app, "return !!document.activeElement?.closest('.xterm')"));
      await app.driver.actions().sendKeys("echo typed-after-$((6*7))", Key.ENTER).perform();
      await app.waitFor("the typed command's output", async () => (await terminalText(app)).includes("typed-after-42"));
    });

    await app.step("general", async () => {
      press(app, "ctrl+comma");
      await app.waitFor("General", async () => (await section(app)) === "general");
      const dark = () => script(app, "return matchMedia('(prefers-color-scheme: dark)').matches");
      assert.equal(await dark(), false);
      await choose(app, "Theme", "dark");
      await app.waitFor("the dark theme", dark);
      assert.equal(
        await script(app, "return getComputedStyle(document.body).backgroundColor"),
        "rgb(14, 15, 19)",
      );
      await choose(app, "Theme", "light");
      await app.waitFor("the light theme", async () => !(await dark()));
      assert.equal((await app.invoke("keep_awake_status")).value.enabled, true);
      await byLabel(app, "Keep the computer awake while an agent is working").click();
      await app.waitFor("keep-awake disabled", async () => (await app.invoke("keep_awake_status")).value.enabled === false);
      assert.equal(await byLabel(app, "Keep the computer awake only on AC power").isEnabled(), false);
    });

    await app.step("terminal-size", async () => {
      const before = await terminal(app);
      assert.equal(before.size, 13);
      await showSection(app, "Terminal", "terminal");
      await choose(app, "Size", "16");
      await app.waitFor("the new size fitted", async () => {
        const t = await terminal(app);
        return t.size === 16 && t.cols < before.cols && t.rows < before.rows;
      });
      const after = await terminal(app);
      await escape(app);
      await app.waitFor("the terminal focused", () => script(app, "return !!document.activeElement?.closest('.xterm')"));
      // The pseudo-terminal itself reports the grid the emulator sent.
      await app.driver.actions().sendKeys("stty size", Key.ENTER).perform();
      await app.waitFor("stty with the new grid", async () => (await terminalText(app)).includes(`${after.rows} ${after.cols}`));
    });

    await app.step("stored-17", async () => {
      assert.ok((await app.invoke("settings_set", { key: "terminal_font_size", value: "17" })).ok);
      await openWorkspace(app);
      await app.waitFor("the shell again at 17", async () => (await terminal(app))?.size === 17);
    });

    await app.step("worktree-hooks", async () => {
      const file = path.join(app.home, ".claude/settings.json");
      const hooked = () => fs.existsSync(file) && fs.readFileSync(file, "utf8").includes("WorktreeCreate");
      press(app, "ctrl+comma");
      await app.waitFor("the sheet", async () => (await section(app)) !== null);
      await showSection(app, "Workspaces", "workspaces");
      const box = () => byLabel(app, "Provision Claude Code worktrees with ws");
      if (!(await box().isSelected())) await box().click();
      await app.waitFor("the hooks written", hooked);
      await box().click();
      await app.waitFor("the hooks removed", () => !hooked());
      await box().click();
      await app.waitFor("the hooks written again", hooked);
      fs.chmodSync(file, 0o444);
      await box().click();
      await app.waitFor("the error in the hint", async () => /settings\.json/.test(await sheetText(app)) && (await box().isSelected()));
      assert.ok(hooked());
      fs.chmodSync(file, 0o644);
    });

    await app.step("apps", async () => {
      await showSection(app, "Apps", "apps");
      for (const [name, title] of [
        ["fancy", "Fancy Editor"],
        ["plain", "Plain Viewer"],
      ]) {
        await app.answer("shell:dialog_open", desktopFile(name, title), 1);
        await byLabel(app, "Add an app").click();
        await app.driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space(.)='Other app…']")).click();
        await app.waitFor(`${title} listed`, async () => (await sheetText(app)).includes(title));
      }
      const names = async () => (await app.invoke("openers_list")).value.map((o) => o.name);
      const listed = await names();
      assert.deepEqual(listed.slice(-2), ["Fancy Editor", "Plain Viewer"]);
      await app.driver
        .findElement(By.xpath("//*[@data-opener][contains(., 'Plain Viewer')]//button[normalize-space(.)='Make default']"))
        .click();
      await app.waitFor("Plain Viewer first", async () => (await names())[0] === "Plain Viewer");
    });

    await app.step("requirements", async () => {
      await showSection(app, "Requirements", "requirements");
      // The check this showing started has answered once the button is back.
      const answered = async () => {
        const text = await sheetText(app);
        return text.includes("found") && text.includes("Check again");
      };
      await app.waitFor("the check's answer", answered);
      const row = (label) =>
        script(
          app,
          "return [...document.querySelectorAll('[data-settings-sheet] .truncate')].find(e => e.textContent === arguments[0])?.closest('.flex').innerText",
          label,
        );
      assert.match(await row("Claude Code or Codex"), new RegExp(`Codex ${bin}/codex[\\s\\S]*found`));
      assert.match(await row("GitHub CLI"), /How to install\s+missing/);
      assert.match(await row("Laravel Herd"), /missing/);
      tool("herd");
      await clickText(app, "Check again");
      await app.waitFor("the new check's answer", answered);
      await app.waitFor("herd found", async () => /found/.test(await row("Laravel Herd")));
    });

    await app.step("about", async () => {
      await showSection(app, "About", "about");
      // The fake tool found on the search path, under the name the core gives its path.
      const tool = (await app.invoke("ws_version")).value;
      assert.equal(tool.version, "1.4.2-test");
      await app.waitFor("the workspace tool", async () => (await sheetText(app)).includes(`Workspace tool\n${tool.path}\n1.4.2-test`));
      assert.deepEqual(await app.invoke("shell:support_dir"), { ok: true, value: "~/.local/share/Vantorel Tavrick" });
      const text = await sheetText(app);
      assert.match(text, /~\/\.local\/share\/Vantorel Tavrick/);
      assert.match(text, /1\.20\.0/);
    });

    await app.step("sign-out", async () => {
      await showSection(app, "Vantorel", "vantorel");
      await app.waitFor("the stand-in's account", async () =>
        (await sheetText(app)).includes(`Demo User\ndemo@example.test · ${app.account.inside}`),
      );
      await clickText(app, "Sign out");
      await app.waitFor("the sign-in screen", () => script(app, "return document.body.innerText.includes('Sign in with Vantorel')"));
      // The tokens left the keyring: a new page stays signed out.
      await signInScreen(app);
      assert.deepEqual(await app.invoke("vantorel_status"), {
        ok: true,
        value: { url: app.account.inside, registered: true, connected: false },
      });
    });
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
