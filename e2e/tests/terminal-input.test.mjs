// What the user types and pastes reaches the program once and exactly: each scenario records the
// program's input raw (`stty raw -echo`, every byte kept by cat) and compares it byte for byte.
// Characters outside the Basic Multilingual Plane typed after accented and CJK text, typed through
// WebDriver (the input method's road, keyCode 229) and through real X key events; a key after a
// paste; a 3 MB paste, which leaves the emulator's hidden text box empty; and pastes refused while
// the program reads nothing, which say so and reach the program not at all.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";
import { asPasted, rawTab as rawTabIn, recorded, sameBytes, tabIds, type } from "../rawTerminal.mjs";

const { scratch, repo } = terminalScratch("input");

// Typed through X: accented, CJK, an emoji, a flag and a joiner sequence.
const X_TYPED = "é 日本 😀 🇫🇷 👩\u200d💻 ";
const NOT_READING = "The program is not reading its input: the paste was not sent";
const boxLength = (app) => app.driver.executeScript("return document.querySelector('.xterm-helper-textarea')?.value.length ?? -1");
const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
const pasteKeys = (app) => app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("v").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();

async function setClipboard(app, text) {
  await app.invokeOk("copy_text", { text });
}

const rawTab = (app, name, program) => rawTabIn(app, scratch, name, program);

// Lines of printable text with spaces at their ends and some wider characters.
function pasteText(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `${String(i).padStart(7, "0")} pasted line with a space at its end é ${"x".repeat(i % 40)} `;
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  return lines.join("\n") + "\n";
}

test("typed and pasted text reaches the program once and exactly", async (t) => {
  const app = await App.launch("terminal-input", { keys: X_TYPED });
  try {
    await app.step("open", async () => {
      const added = await app.invoke("projects_add", { path: repo });
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await app.openFirstWorkspace();
    });

    // Each scenario in a tab of its own: one that fails leaves the others to run.
    await t.test("typed", () =>
      app.step("typed", async () => {
        // Emoji, flags and joiner sequences after accented, combining-mark and CJK text, in one tab
        // (the emulator's text box outlives its tabs: a fresh one would show nothing).
        const tab = await rawTab(app, "typed");
        const typed = [
          "café naïve e\u0301 日本語 ",
          "😀 🎉 ",
          "🇯🇵🇫🇷 ",
          "👩\u200d💻 👨\u200d👩\u200d👧 ",
          "ok ",
        ];
        for (const text of typed) await type(app, text);
        sameBytes(await recorded(app, tab), typed.join("") + "Z", "typed through WebDriver");
        assert.equal(await boxLength(app), 0, "the text box after typing");
      }),
    );

    await t.test("x-input", () =>
      app.step("x-input", async () => {
        // Real key events on the display. The characters beyond the keymap were put on keys of their
        // own before the window started (the launch's `keys`): xdotool maps nothing while it types.
        const tab = await rawTab(app, "xinput");
        execFileSync("xdotool", ["type", X_TYPED], { env: { ...process.env, DISPLAY: app.xvfb.display } });
        execFileSync("xdotool", ["key", "z"], { env: { ...process.env, DISPLAY: app.xvfb.display } });
        // X delivers a display's events in order: once the "z" is in, all before it was handled.
        await app.waitFor("the X input, then z", () => tab.bytes().toString("utf8").endsWith("z"));
        sameBytes(tab.bytes(), `${X_TYPED}z`, "typed through X");
        assert.equal(await boxLength(app), 0, "the text box after X input");
      }),
    );

    await t.test("paste-then-key", () =>
      app.step("paste-then-key", async () => {
        const tab = await rawTab(app, "pasted");
        const text = pasteText(1024);
        await setClipboard(app, text);
        await pasteKeys(app);
        await app.waitFor("the paste", () => tab.bytes().length >= Buffer.byteLength(asPasted(text)));
        assert.equal(await boxLength(app), 0, "the text box after a paste");
        await type(app, "😀");
        sameBytes(await recorded(app, tab), asPasted(text) + "😀Z", "a paste, then an emoji");
      }),
    );

    await t.test("large-paste", () =>
      app.step("large-paste", async () => {
        const tab = await rawTab(app, "large");
        const text = pasteText(3 * 1000 * 1000);
        await setClipboard(app, text);
        await pasteKeys(app);
        await app.waitFor("the whole paste", () => tab.bytes().length >= Buffer.byteLength(asPasted(text)));
        assert.equal(await boxLength(app), 0, "the text box after a 3 MB paste");
        sameBytes(await recorded(app, tab), asPasted(text) + "Z", "a 3 MB paste");
      }),
    );

    await t.test("refused-paste", () =>
      app.step("refused-paste", async () => {
        // The program reads nothing until the test lets it: the core takes the first paste and
        // refuses the second whole, and the page says so.
        const go = path.join(scratch, "refused.go");
        const tab = await rawTab(app, "refused", `while [ ! -e '${go}' ]; do sleep 0.1; done; exec cat > refused.bin`);
        const text = pasteText(1000 * 1000);
        await setClipboard(app, text);
        await pasteKeys(app);
        await pasteKeys(app);
        await app.waitFor("the notice", async () => (await bodyText(app)).includes(NOT_READING));
        fs.writeFileSync(go, "");
        await app.waitFor("the first paste", () => tab.bytes().length >= Buffer.byteLength(asPasted(text)));
        sameBytes(await recorded(app, tab), asPasted(text) + "Z", "two pastes, the second refused");
        // A write taken ends the notice.
        await app.waitFor("the notice gone", async () => !(await bodyText(app)).includes(NOT_READING));
      }),
    );

    await t.test("lone-surrogate", () =>
      app.step("lone-surrogate", async () => {
        const [id] = await tabIds(app);
        const answer = await app.driver.executeAsyncScript(
          `const [id, done] = arguments;
           window.__TAVRICK__.invoke('pty_write', { id, data: 'a' + String.fromCharCode(0xd800) }).then(() => done('taken'), (e) => done(String(e)));`,
          id,
        );
        assert.equal(answer, "invalid args `data` for command `pty_write`: the text is not valid UTF-8 (an unpaired surrogate)");
      }),
    );
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
