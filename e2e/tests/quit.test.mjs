// Leaving the application: the window's close request and the system's exit request are held
// back and announced to the page; app_quit ends the process with code 0.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { App } from "../harness.mjs";

let app;
before(async () => {
  app = await App.launch("quit");
});
after(async () => {
  await app?.close();
});

test("close and exit requests reach the page and app_quit exits with 0", () =>
  app.step("quit", async () => {
    await app.record("window-close-requested");
    await app.record("app-quit-requested");

    assert.deepEqual(await app.invoke("shell:window_close"), { ok: true, value: null });
    await app.waitFor("window-close-requested", async () => (await app.events("window-close-requested")).length === 1);

    process.kill(await app.pid(), "SIGTERM");
    await app.waitFor("app-quit-requested", async () => (await app.events("app-quit-requested")).length === 1);
    assert.deepEqual(await app.events("app-quit-requested"), [null]);
    // Both were held back: the page still answers.
    assert.deepEqual(await app.invoke("shell:app_version"), { ok: true, value: "1.20.0" });

    app.driver.executeScript("window.__TAVRICK__.invoke('app_quit', { restart: false })").catch(() => {});
    assert.equal(await app.exitCode(), 0);
  }));
