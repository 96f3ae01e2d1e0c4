// A sign-in whose code exchange the account stand-in refuses with a body of 20 MB: the window
// keeps answering, the error box and the toast show the refusal cut, the log keeps one short line,
// and the next sign-in goes through.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { App } from "../harness.mjs";

const alerts = (app) => app.driver.executeScript("return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent)");

test("a huge refusal of the code exchange is shown cut and the window keeps answering", async () => {
  const app = await App.launch("sign-in-refusal", { account: true });
  try {
    await app.step("refusal", async () => {
      await app.account.control("script", [
        { path: "/oauth/token", status: 400, content_type: "text/plain", body: "x".repeat(1024), repeat: 20 * 1024 },
      ]);
      await app.clickButton("Sign in with Vantorel");
      await app.waitFor("the error box and the toast", async () => (await alerts(app)).length === 2);
      const shown = await alerts(app);
      for (const text of shown) {
        assert.match(text, /token endpoint answered 400 Bad Request: x{200}/);
        assert.ok(text.length < 700, `${text.length} characters: ${text.slice(0, 300)}`);
      }
      assert.equal((await app.invokeOk("vantorel_status")).connected, false);
      assert.ok(fs.statSync(app.logFile).size < 1_000_000, "the log holds the refusal cut");
    });

    await app.step("sign in again", async () => {
      await app.clickButton("Sign in with Vantorel");
      await app.waitFor("the sign-in", async () => (await app.invoke("vantorel_status")).value?.connected === true);
    });
  } finally {
    await app.close();
  }
});
