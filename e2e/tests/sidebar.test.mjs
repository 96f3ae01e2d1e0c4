// The sidebar in the real window: folders added by a drop over the sidebar and through the folder
// button, a drop over the main area ignored, a plain folder offered a git init, and a project
// removed through its "…" menu while its folder stays on disk.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { App } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.resolve(here, "../../tests/fixtures");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-sidebar-e2e-"));
fs.mkdirSync(path.join(scratch, "ws"));
// The application's git init commits as the user; the test's HOME has no git identity.
Object.assign(process.env, {
  PATH: `${fixtures}:${process.env.PATH}`,
  WS_FAKE_DIR: path.join(scratch, "ws"),
  GIT_AUTHOR_NAME: "t",
  GIT_AUTHOR_EMAIL: "t@t",
  GIT_COMMITTER_NAME: "t",
  GIT_COMMITTER_EMAIL: "t@t",
});

function folder(name, { git = true } = {}) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, "README"), "hello\n");
  if (!git) return dir;
  const run = (...args) => execFileSync("git", ["-C", dir, ...args], { stdio: "ignore" });
  run("init", "-q", "-b", "main");
  run("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init");
  return dir;
}

const answer = (app, cmd, result, times = 1) => app.invoke("shell:test_answer", { cmd, result, times });
const emit = (app, event, payload) => app.invoke("shell:emit", { event, payload });
const projectNames = async (app) => ((await app.invoke("projects_list")).value ?? []).map((p) => p.name);
const sidebarHas = (app, name) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[data-project-id] button')].some((b) => b.textContent === arguments[0])",
    name,
  );

async function drop(app, paths, x, y) {
  const ratio = await app.driver.executeScript("return window.devicePixelRatio || 1");
  const position = { x: x * ratio, y: y * ratio };
  await emit(app, "drag-drop", { type: "enter", position });
  await emit(app, "drag-drop", { type: "drop", position, paths });
}

async function clickButton(app, label) {
  const button = await app.driver.findElement(By.xpath(`//button[normalize-space(.)='${label}']`));
  await button.click();
}

test("projects come in by drop and by the folder button, and leave through the menu", async () => {
  const alpha = folder("alpha");
  const beta = folder("beta");
  const gamma = folder("gamma");
  const plain = folder("plain", { git: false });
  const app = await App.launch("sidebar");
  try {
    await answer(app, "vantorel_status", { url: "https://vantorel.test", registered: true, connected: true }, 1000);
    await app.driver.executeScript("location.reload()");
    await app.waitFor("the sidebar", () => app.driver.executeScript("return !!document.querySelector('[data-sidebar]')"));

    await app.step("drop over the sidebar", async () => {
      await drop(app, [alpha], 60, 400);
      await app.waitFor("alpha in the sidebar", () => sidebarHas(app, "alpha"));
    });

    await app.step("drop over the main area", async () => {
      await drop(app, [beta], 900, 400);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await projectNames(app), ["alpha"]);
    });

    await app.step("folder button", async () => {
      await answer(app, "shell:dialog_open", gamma);
      await app.driver.findElement(By.css("button[aria-label='Open a project folder']")).click();
      await app.waitFor("gamma in the sidebar", () => sidebarHas(app, "gamma"));
    });

    await app.step("git init for a plain folder", async () => {
      await drop(app, [plain], 60, 400);
      await app.waitFor("the git init question", () =>
        app.driver.executeScript("return document.body.innerText.includes('Create a git repository in plain?')"),
      );
      await clickButton(app, "Create repository");
      await app.waitFor("plain in the sidebar", () => sidebarHas(app, "plain"));
      const branch = execFileSync("git", ["-C", plain, "branch", "--show-current"]).toString().trim();
      assert.equal(branch, "main");
    });

    await app.step("remove through the menu", async () => {
      const open = async () => {
        // The row's buttons show on hover; a script click does not need the pointer there.
        await app.driver.executeScript("document.querySelector(\"button[aria-label='Actions of alpha']\").click()");
        await app.driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space(.)='Remove from Vantorel Tavrick…']")).click();
      };
      await open();
      await clickButton(app, "Cancel");
      assert.ok((await projectNames(app)).includes("alpha"));
      await open();
      await clickButton(app, "Remove");
      await app.waitFor("alpha gone", async () => !(await projectNames(app)).includes("alpha"));
      assert.equal(await sidebarHas(app, "alpha"), false);
      assert.ok(fs.existsSync(path.join(alpha, "README")));
    });
  } finally {
    await app.close();
  }
});
