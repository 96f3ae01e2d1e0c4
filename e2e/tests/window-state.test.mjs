// A damaged window-state file: the window still opens, at its first-run size, and says once in the
// log why the file was not used.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { App } from "../harness.mjs";

const damaged = [
  ["a string for a boolean", '{"width":900,"height":700,"maximized":"yes"}'],
  ["a negative size", '{"width":-900,"height":700,"maximized":false}'],
  ["an array", "[900,700,true]"],
  ["garbage", "\u0000\u00ff{{{ not json"],
  ["an empty file", ""],
  ["nesting past the limit", "[".repeat(100000)],
];

for (const [label, text] of damaged) {
  test(`the window opens at its first-run size with ${label} as its saved state`, async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-e2e-"));
    const folder = path.join(home, ".config", "com.vantorel.tavrick.agent.desktop");
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, ".window-state.json"), text);
    const app = await App.launch(`window-state-${label}`, { home });
    try {
      await app.step("size", async () => {
        // Signed out, the window takes the sign-in shape as soon as the status is known, which may
        // be before this first look: the size it opened at is the one the page keeps for the normal
        // shape when it changes to the sign-in one.
        await app.waitFor("the sign-in shape", async () => (await app.invoke("shell:window_inner_size")).value?.width === 420);
        const kept = await app.driver.executeScript("return JSON.parse(localStorage.getItem('vantorel-tavrick.app-window-size'))");
        assert.deepEqual(kept, { width: 1200, height: 780 });
        const warnings = fs.readFileSync(app.logFile, "utf8").split("\n").filter((l) => l.includes("window state"));
        assert.equal(warnings.length, 1, warnings.join("\n"));
        assert.match(warnings[0], /\[WARN\] window state .*\.window-state\.json ignored: /);
      });
    } finally {
      await app.close();
    }
  });
}
