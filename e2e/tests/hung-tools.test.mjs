// A workspace tool that never answers, in the real window: the refresh that runs on its own when the
// page loads ends with the time-limit error in the sidebar, the hung tool's whole process group
// ends with it, and the window answers the user meanwhile.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { App, scratchFolder } from "../harness.mjs";
import { fixtures, git, signIn } from "../gitWorkspaces.mjs";

const scratch = scratchFolder("hung-tools");
const wsDir = path.join(scratch, "ws");
fs.mkdirSync(wsDir);
Object.assign(process.env, {
  PATH: `${fixtures}:${process.env.PATH}`,
  WS_FAKE_DIR: wsDir,
  // Long enough to use the window while the tool hangs; the test waits for the error, not the time.
  TAVRICK_WS_STATUS_TIME_LIMIT_MS: "3000",
});

const project = path.join(scratch, "shop");
fs.mkdirSync(project);
git(project, "init", "-q", "-b", "main");
git(project, "commit", "-q", "--allow-empty", "-m", "init");

const script = (app, js, ...args) => app.driver.executeScript(js, ...args);
const refreshError = (app) =>
  script(app, "return document.querySelector('[data-project-id] [role=alert]')?.innerText ?? null");
const section = (app) => script(app, "return document.querySelector('[data-section]')?.dataset.section ?? null");
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });

// Whether a process of the group is still there (a zombie nobody reaped aside).
function groupRunning(group) {
  for (const pid of fs.readdirSync("/proc")) {
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue;
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === group && state !== "Z") return true;
  }
  return false;
}

test("a refresh whose ws status hangs ends with the time-limit error, and the window answers meanwhile", async () => {
  const app = await App.launch("hung-tools");
  try {
    await app.step("a project whose listing hangs", async () => {
      const added = await app.invoke("projects_add", { path: project });
      assert.ok(added.ok, JSON.stringify(added.value));
      fs.writeFileSync(path.join(wsDir, "status.hang"), "");
      // The new page loads the projects and refreshes them on its own.
      await signIn(app);
      await app.waitFor("ws status hanging", () => fs.existsSync(path.join(wsDir, "status.hung")));
    });

    await app.step("the window answers while the tool hangs", async () => {
      const settings = await app.invoke("settings_get_all");
      assert.equal(settings.ok, true);
      press(app, "ctrl+comma");
      await app.waitFor("the settings sheet", async () => (await section(app)) === "general");
      press(app, "Escape");
      await app.waitFor("the sheet closed", async () => (await section(app)) === null);
    });

    await app.step("the time-limit error in the sidebar", async () => {
      await app.waitFor("the refresh error", async () => (await refreshError(app)) !== null);
      assert.match(await refreshError(app), /ws status did not answer within 3 s/);
      const group = Number(fs.readFileSync(path.join(wsDir, "status.hung"), "utf8"));
      await app.waitFor("the hung tool's group ended", () => !groupRunning(group));
    });
  } finally {
    await app.close();
  }
});
