// Shell tabs whose program records the terminal's input raw (`stty raw -echo`, every byte kept),
// for tests that compare what reached the program byte for byte.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

export const tabIds = (app) =>
  app.driver.executeScript("return [...document.querySelectorAll('[role=tab][data-session-id]')].map((t) => t.dataset.sessionId)");
export const type = (app, text) => app.driver.actions().sendKeys(text).perform();
// The page gives a paste's line ends to the program as carriage returns.
export const asPasted = (text) => text.replace(/\r?\n/g, "\r");

// A new shell tab whose shell, in `scratch`, runs `program` with the terminal raw, its input going
// to `name`.bin (the program writes `name`.started once it runs): answers the tab's id and a reader
// of the file.
export async function rawTab(app, scratch, name, program = `exec cat > ${name}.bin`) {
  const before = (await tabIds(app)).length;
  await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
  const id = await app.waitFor("the new tab", async () => {
    const ids = await tabIds(app);
    return ids.length > before ? ids.at(-1) : false;
  });
  await app.waitFor("a prompt", async () => (await app.driver.executeScript("return window.__tavrickTerminals.text(arguments[0]) ?? ''", id)).trim() !== "");
  const file = path.join(scratch, `${name}.bin`);
  const started = path.join(scratch, `${name}.started`);
  await app.invokeOk("pty_write", { id, data: `cd '${scratch}'; stty raw -echo; touch '${started}'; ${program}\r` });
  await app.waitFor(`${name}: the program`, () => fs.existsSync(started));
  await app.driver.executeScript("window.__tavrickTerminals.raw(arguments[0]).focus()", id);
  const bytes = () => (fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0));
  return { id, file, bytes };
}

// Types `end` after everything else, waits for it to arrive, and answers what the program got.
export async function recorded(app, tab, end = "Z") {
  await type(app, end);
  await app.waitFor("the last key", () => tab.bytes().toString("utf8").endsWith(end));
  return tab.bytes();
}

// What reached the program against what was meant, said briefly where they part.
export function sameBytes(got, want, what) {
  const expected = Buffer.from(want, "utf8");
  if (got.equals(expected)) return;
  let at = 0;
  while (at < got.length && at < expected.length && got[at] === expected[at]) at++;
  assert.fail(
    `${what}: ${got.length} bytes arrived for ${expected.length}, apart from byte ${at}: ` +
      `got ${got.subarray(at, at + 24).toString("hex")} ${JSON.stringify(got.subarray(at, at + 60).toString("utf8"))}, ` +
      `meant ${expected.subarray(at, at + 24).toString("hex")} ${JSON.stringify(expected.subarray(at, at + 60).toString("utf8"))}`,
  );
}
