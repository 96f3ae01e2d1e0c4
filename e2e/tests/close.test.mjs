// Closing the application in a test: every process it started has ended once close returns, also
// one that outlives the application, so a test's clean-up never races a child still writing into
// the folder it removes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { App } from "../harness.mjs";
import { gitProject, gitWorkspacesScratch } from "../gitWorkspaces.mjs";

const { scratch } = gitWorkspacesScratch("close");
const wsDir = process.env.WS_FAKE_DIR;

// Whether `pid` still runs: an ended process whose parent has gone may stay a zombie (state Z)
// where nothing reaps orphans, but it writes nothing.
const running = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
};

test("close waits until every process the application started has ended", async () => {
  const { dir } = gitProject(scratch, "shop");
  // The workspace tool's stand-in waits at this gate, past the application's end, and then writes
  // its records into its folder.
  fs.writeFileSync(path.join(wsDir, "status.gate"), "outlive");
  const app = await App.launch("close");
  let standIn;
  try {
    await app.step("a listing under way", async () => {
      const project = await app.invokeOk("projects_add", { path: dir });
      await app.driver.executeScript("window.__TAVRICK__.invoke('workspaces_refresh', { projectId: arguments[0] }).catch(() => {})", project.id);
      await app.waitFor("the stand-in at its gate", () => fs.readdirSync(wsDir).find((f) => f.startsWith("status.waiting.")));
      standIn = Number(fs.readdirSync(wsDir).find((f) => f.startsWith("status.waiting.")).slice("status.waiting.".length));
      assert.ok(running(standIn));
    });
  } finally {
    await app.close();
  }
  assert.equal(running(standIn), false, "the stand-in ended with the application");
  fs.rmSync(path.join(wsDir, "status.gate"));
  fs.rmSync(scratch, { recursive: true });
});
