// Leaving the application: the window's close request and the system's exit request are held
// back and announced to the page; app_quit ends the process with code 0 or starts it anew; the
// window's size comes back on the next run.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { App } from "../harness.mjs";

const quit = (app, restart) =>
  app.driver.executeScript("window.__TAVRICK__.invoke('app_quit', { restart: arguments[0] })", restart).catch(() => {});

test("close and exit requests reach the page and app_quit exits with 0; the size persists", async () => {
  const app = await App.launch("quit");
  let home;
  try {
    await app.step("quit", async () => {
      assert.deepEqual(await app.invoke("shell:window_inner_size"), { ok: true, value: { width: 1200, height: 780 } });
      await app.invoke("shell:window_set_size", { width: 1000, height: 700 });
      await app.waitFor("the new size", async () => (await app.invoke("shell:window_inner_size")).value.width === 1000);

      await app.record("window-close-requested");
      await app.record("app-quit-requested");
      assert.deepEqual(await app.invoke("shell:window_close"), { ok: true, value: null });
      await app.waitFor("window-close-requested", async () => (await app.events("window-close-requested")).length === 1);

      process.kill(await app.pid(), "SIGTERM");
      await app.waitFor("app-quit-requested", async () => (await app.events("app-quit-requested")).length === 1);
      assert.deepEqual(await app.events("app-quit-requested"), [null]);
      // Both were held back: the page still answers.
      assert.deepEqual(await app.invoke("shell:app_version"), { ok: true, value: "1.20.0" });

      quit(app, false);
      assert.equal(await app.exitCode(), 0);
    });
    home = app.home;
  } finally {
    await app.close({ keepHome: true });
  }

  const again = await App.launch("quit-again", { home });
  try {
    await again.step("persisted-size", async () => {
      assert.deepEqual(await again.invoke("shell:window_inner_size"), { ok: true, value: { width: 1000, height: 700 } });
    });
  } finally {
    await again.close();
  }
});

test("app_quit with restart starts the executable anew", async () => {
  const app = await App.launch("restart");
  try {
    await app.step("restart", async () => {
      const starts = () =>
        fs.existsSync(app.logFile) ? fs.readFileSync(app.logFile, "utf8").split("Vantorel Tavrick 1.20.0 started").length - 1 : 0;
      assert.equal(starts(), 1);
      const pid = await app.pid();
      quit(app, true);
      await app.waitFor("the second start", () => starts() === 2);
      assert.ok(fs.existsSync(`/proc/${pid}`), "the restart re-executes in place");
      assert.equal(fs.existsSync(app.exitFile), false);
    });
  } finally {
    await app.close();
  }
});
