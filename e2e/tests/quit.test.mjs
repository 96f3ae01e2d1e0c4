// Leaving the application: the window's close request and the system's exit request go to the
// page, whose app_quit ends the process with code 0 or starts it anew; the window's size comes
// back on the next run.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { App } from "../harness.mjs";

// The page answers both requests by confirming the quit (it has nothing to save here), so each
// request ends the process through app_quit with code 0; a signal that bypassed the page would
// leave 143 instead.
test("the system's exit request and the window's close request end in app_quit with 0; the size persists", async () => {
  const first = await App.launch("quit");
  try {
    await first.step("sigterm", async () => {
      // The signed-out page gives the window its sign-in shape first; the size is set after it.
      await first.waitFor("the sign-in shape", async () => (await first.invoke("shell:window_inner_size")).value.width === 420);
      await first.normalWindow({ width: 1000, height: 700 });
      const pid = await first.pid();
      assert.equal(await first.endBy("SIGTERM", () => process.kill(pid, "SIGTERM")), 0);
    });
  } finally {
    await first.close({ keepHome: true });
  }

  const again = await App.launch("quit-again", { home: first.home });
  try {
    await again.step("close", async () => {
      // The window opened at the stored size, which the page remembered before the sign-in shape.
      await again.waitFor("the sign-in shape", async () => (await again.invoke("shell:window_inner_size")).value.width === 420);
      assert.deepEqual(
        JSON.parse(await again.driver.executeScript("return localStorage.getItem('vantorel-tavrick.app-window-size')")),
        { width: 1000, height: 700 },
      );
      assert.equal(await again.endBy("the window's close request", () => again.invokeOk("shell:window_close")), 0);
    });
  } finally {
    await again.close();
  }
});

test("app_quit with restart starts the executable anew", async () => {
  const app = await App.launch("restart");
  try {
    await app.step("restart", async () => {
      assert.equal(app.starts(), 1);
      const pid = await app.pid();
      await app.endBy("app_quit with restart", () => app.invokeOk("app_quit", { restart: true }), { restart: true });
      assert.equal(app.starts(), 2);
      assert.ok(fs.existsSync(`/proc/${pid}`), "the restart re-executes in place");
      assert.equal(fs.existsSync(app.exitFile), false);
    });
  } finally {
    await app.close();
  }
});
