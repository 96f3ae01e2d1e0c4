// Getting text out of a terminal as on a Linux desktop, with real X pointer events (xdotool) and the
// X selections read and held from outside (xclip): a drag puts the copy key's text into PRIMARY,
// a click that clears the selection leaves PRIMARY alone; the middle button pastes PRIMARY (held by
// another program) by the paste road, bracketed when the program asked, and the menu's paste right
// after it pastes the clipboard; in a program that asked for mouse reports the middle button is
// reported and Shift+middle pastes; and a link printed under a resting pointer opens on the first
// click.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";
import { asPasted, rawTab, recorded, sameBytes } from "../rawTerminal.mjs";

const { scratch, repo } = terminalScratch("selection");

const onDisplay = (app) => ({ env: { ...process.env, DISPLAY: app.xvfb.display } });
const xdo = (app, ...args) => execFileSync("xdotool", args, onDisplay(app));
// xclip stays in the background as the selection's owner until another program takes it.
const holdSelection = (app, selection, text) =>
  execFileSync("xclip", ["-selection", selection], { ...onDisplay(app), input: text, stdio: ["pipe", "ignore", "ignore"] });
function selectionText(app, selection) {
  try {
    return execFileSync("xclip", ["-o", "-selection", selection], { ...onDisplay(app), stdio: ["ignore", "pipe", "ignore"] }).toString("utf8");
  } catch {
    return null; // nobody holds it
  }
}

// The desktop's browser of the test HOME: a script that writes each address it is given to a file.
function recordingBrowser(home) {
  const log = path.join(home, "opened.log");
  const script = path.join(home, "record-url");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home, ".local/share/applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "record-url.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`,
  );
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.writeFileSync(path.join(home, ".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=record-url.desktop\n");
  return () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
}

// The page's pointer as the test sees it: where page points are on the X screen, each press with
// whether a link was under the pointer once the terminal had it, and the releases handled.
async function watchPointer(app) {
  await app.driver.executeScript(`
    window.__pointer = { offset: null, presses: [], releases: 0 };
    addEventListener("mousemove", (e) => (window.__pointer.offset = { x: e.screenX - e.clientX, y: e.screenY - e.clientY }), true);
    addEventListener("mousedown", (e) =>
      window.__pointer.presses.push({ button: e.button, link: !!document.querySelector(".xterm-screen.xterm-cursor-pointer") }));
    addEventListener("mouseup", () => window.__pointer.releases++);`);
  xdo(app, "mousemove", "600", "400");
  xdo(app, "mousemove", "601", "401");
  return app.waitFor("the pointer in the page", () => app.driver.executeScript("return window.__pointer.offset"));
}
const pointer = (app) => app.driver.executeScript("return window.__pointer");

// The screen point of column `col` (fractions inside the cell) of the visible row `row`.
async function cellPoint(app, offset, id, col, row) {
  const p = await app.driver.executeScript(
    `const [id, col, row] = arguments;
     const t = window.__tavrickTerminals.raw(id);
     const r = t.element.querySelector(".xterm-screen").getBoundingClientRect();
     return { x: r.left + (col * r.width) / t.cols, y: r.top + (row * r.height) / t.rows };`,
    id,
    col,
    row,
  );
  return [String(Math.round(p.x + offset.x)), String(Math.round(p.y + offset.y))];
}
// The visible row whose text starts with `start`, once there is one.
const rowStarting = (app, id, start) =>
  app.waitFor(`a row starting ${JSON.stringify(start)}`, () =>
    app.driver.executeScript(
      `const [id, start] = arguments;
       const b = window.__tavrickTerminals.raw(id).buffer.active;
       for (let i = b.viewportY; i < b.viewportY + window.__tavrickTerminals.raw(id).rows; i++)
         if (b.getLine(i)?.translateToString(true).startsWith(start)) return { row: i - b.viewportY };
       return null;`,
      id,
      start,
    ),
  );
const mode = (app, id, name) => app.driver.executeScript("return window.__tavrickTerminals.raw(arguments[0]).modes[arguments[1]]", id, name);
const hasSelection = (app, id) => app.driver.executeScript("return window.__tavrickTerminals.raw(arguments[0]).hasSelection()", id);

// Clicks `button` where the pointer is and waits for the page to have handled the release.
async function clickHere(app, button, modifier) {
  const before = (await pointer(app)).releases;
  if (modifier) xdo(app, "keydown", modifier);
  xdo(app, "click", String(button));
  if (modifier) xdo(app, "keyup", modifier);
  await app.waitFor("the release", async () => (await pointer(app)).releases > before);
}

test("a terminal's text goes out by the X selection and its links open at once", async (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-e2e-"));
  const opened = recordingBrowser(home);
  const app = await App.launch("terminal-selection", { home });
  // What the copy key copies of the drag's two lines, on the clipboard from there on.
  const copiedText = "    indented  two  spaces\nnext    tab";
  try {
    let offset;
    await app.step("open", async () => {
      const added = await app.invoke("projects_add", { path: repo });
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await app.openFirstWorkspace();
      await app.normalWindow();
      offset = await watchPointer(app);
      await app.invokeOk("copy_text", { text: "CLIP\n" });
    });

    await t.test("drag", () =>
      app.step("drag", async () => {
        const lines = "    indented  two  spaces\nnext\ttab";
        const tab = await rawTab(app, scratch, "drag", `printf '${lines.replaceAll("\n", "\\r\\n").replaceAll("\t", "\\t")}\\r\\n'; exec cat > drag.bin`);
        const { row } = await rowStarting(app, tab.id, "    indented");
        await rowStarting(app, tab.id, "next");
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 0.1, row + 0.5)));
        xdo(app, "mousedown", "1");
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 10, row + 1)));
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 40, row + 1.5)));
        const released = (await pointer(app)).releases;
        xdo(app, "mouseup", "1");
        await app.waitFor("the release", async () => (await pointer(app)).releases > released);
        const primary = await app.waitFor("PRIMARY from the drag", () => {
          const text = selectionText(app, "primary");
          return text === null || text === "" ? false : { text };
        });
        xdo(app, "key", "--clearmodifiers", "ctrl+shift+c");
        const copied = await app.waitFor("the copy key's text", () => {
          const text = selectionText(app, "clipboard");
          return text !== "CLIP\n" && text !== null && { text };
        });
        assert.equal(copied.text, copiedText);
        assert.equal(primary.text, copied.text, "PRIMARY against the copy key's text");

        // A click clears the selection and leaves PRIMARY as it was; what the page wrote before
        // the round trip below has reached the shell.
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 3.5, row + 3.5)));
        await clickHere(app, 1);
        assert.equal(await hasSelection(app, tab.id), false);
        await app.invokeOk("shell:app_version");
        assert.equal(selectionText(app, "primary"), copied.text, "PRIMARY after a click");
        sameBytes(await recorded(app, tab), "Z", "what the drag and the copy key sent");
      }),
    );

    // PRIMARY belongs to another program from here on; the clipboard holds other text.
    const held = "from another program\n  indented";
    await t.test("middle", () =>
      app.step("middle", async () => {
        holdSelection(app, "primary", held);
        assert.equal(selectionText(app, "primary"), held);
        for (const [name, program, wrap] of [
          ["middle", undefined, (s) => s],
          ["bracketed", "printf '\\033[?2004h'; exec cat > bracketed.bin", (s) => `\x1b[200~${s}\x1b[201~`],
        ]) {
          const tab = await rawTab(app, scratch, name, program);
          if (name === "bracketed") await app.waitFor("bracketed paste on", () => mode(app, tab.id, "bracketedPasteMode"));
          xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 5.5, 5.5)));
          await clickHere(app, 2);
          let want = wrap(asPasted(held));
          await app.waitFor(`${name}: the paste`, () => tab.bytes().length >= Buffer.byteLength(want) || tab.bytes().includes("CLIP"));
          if (name === "middle") {
            // The clipboard's paste from the menu right after a middle click.
            await app.invokeOk("shell:test_menu", { id: "paste" });
            want += asPasted(copiedText);
            await app.waitFor("the menu's paste", () => tab.bytes().length >= Buffer.byteLength(want));
          }
          sameBytes(await recorded(app, tab), want + "Z", `${name}: a middle click`);
        }
      }),
    );

    await t.test("mouse-reports", () =>
      app.step("mouse-reports", async () => {
        const tab = await rawTab(app, scratch, "reports", "printf '\\033[?1000h\\033[?1006h'; exec cat > reports.bin");
        await app.waitFor("mouse reports on", async () => (await mode(app, tab.id, "mouseTrackingMode")) === "vt200");
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, 5.5, 5.5)));
        await clickHere(app, 2);
        const report = "\x1b[<1;6;6M\x1b[<1;6;6m";
        await app.waitFor("the report", () => tab.bytes().length >= report.length);
        await clickHere(app, 2, "shift");
        const want = report + asPasted(held);
        await app.waitFor("the Shift+middle paste", () => tab.bytes().length >= Buffer.byteLength(want) || tab.bytes().includes("CLIP"));
        sameBytes(await recorded(app, tab), want + "Z", "a middle click reported, then Shift+middle");
      }),
    );

    await t.test("link-under-pointer", () =>
      app.step("link-under-pointer", async () => {
        const go = path.join(scratch, "link.go");
        const url = "https://example.org/top";
        const tab = await rawTab(
          app,
          scratch,
          "link",
          `while [ ! -e '${go}' ]; do sleep 0.1; done; printf '\\033]8;;${url}\\033\\\\L-top\\033]8;;\\033\\\\'; exec cat > link.bin`,
        );
        const cursor = await app.driver.executeScript(
          "const b = window.__tavrickTerminals.raw(arguments[0]).buffer.active; return { x: b.cursorX, y: b.cursorY }",
          tab.id,
        );
        // The pointer rests where the link will be printed, after a click there.
        xdo(app, "mousemove", ...(await cellPoint(app, offset, tab.id, cursor.x + 2.5, cursor.y + 0.5)));
        await clickHere(app, 1);
        fs.writeFileSync(go, "");
        await rowStarting(app, tab.id, "L-top");
        const presses = (await pointer(app)).presses.length;
        await clickHere(app, 1);
        assert.deepEqual((await pointer(app)).presses.slice(presses), [{ button: 0, link: true }], "the link under the pointer at the press");
        await app.waitFor("the link opened", () => opened().includes(url));
        assert.deepEqual(opened(), [url]);
      }),
    );
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
