// Keyboards that are not US English, switched with setxkbmap while the window runs, with real X
// key events: every Ctrl+letter of a shell reaches the program in a shell tab on the key printed
// with its letter; Ctrl+, and Ctrl+Q are the keys printed with a comma and a Q; the sidebar
// filter's "\" is the keys that type it on the layout (AltGr+8 on AZERTY, AltGr+ß on German),
// and on German neither the key at the US backslash place (#) nor AltGr on it (’) is.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { Key } from "selenium-webdriver";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";
import { rawTab, recorded, sameBytes } from "../rawTerminal.mjs";

const { scratch, repo } = terminalScratch("keyboard-layouts");

const onDisplay = (app) => ({ env: { ...process.env, DISPLAY: app.xvfb.display } });
const setLayout = (app, ...args) => execFileSync("setxkbmap", args, onDisplay(app));
// xdotool names keys by the symbol they type on the layout in force: "ctrl+a" is the key printed A.
const xdo = (app, ...args) => execFileSync("xdotool", args, onDisplay(app));
// AltGr held on the key that types `symbol` unshifted, as a hand does it.
const withAltGr = (app, symbol) => xdo(app, "keydown", "ISO_Level3_Shift", "key", symbol, "keyup", "ISO_Level3_Shift");
const script = (app, body, ...args) => app.driver.executeScript(body, ...args);
const filterFocused = (app) => script(app, "return document.activeElement?.getAttribute('aria-label') === 'Filter workspaces'");
const settingsOpen = (app) => script(app, "return !!document.querySelector('[data-settings-sheet]')");

const letters = [..."abcdefghijklmnopqrstuvwxyz"].filter((l) => l !== "q");
const control = (letter) => String.fromCharCode(letter.charCodeAt(0) - 96);

const layouts = [
  // The key printed A is where US has Q, and W where US has Z; "\" is AltGr on the 8 (its "_").
  { name: "French AZERTY", layout: ["fr"], backslash: (app) => withAltGr(app, "underscore"), notBackslash: [] },
  // W is where US has the comma, and the comma where US has W; "\" is at its US place.
  { name: "US Dvorak", layout: ["us", "-variant", "dvorak"], backslash: (app) => xdo(app, "key", "backslash"), notBackslash: [] },
  // "\" is AltGr on ß; the key at the US backslash place types #, and ’ with AltGr.
  {
    name: "German",
    layout: ["de"],
    backslash: (app) => withAltGr(app, "ssharp"),
    notBackslash: [(app) => xdo(app, "key", "numbersign"), (app) => withAltGr(app, "numbersign")],
  },
];

for (const { name, layout, backslash, notBackslash } of layouts)
  test(`${name}: Ctrl+letters reach the shell, Ctrl+, Ctrl+Q and the filter's \\ go by what the keys print`, async () => {
    const app = await App.launch(`keyboard-layout-${layout.join("-")}`);
    try {
      await app.step("open", async () => {
        const added = await app.invoke("projects_add", { path: repo });
        await app.invoke("workspaces_refresh", { projectId: added.value.id });
        await app.openFirstWorkspace();
      });

      const tab = await rawTab(app, scratch, `ctrl-${layout.join("-")}`);
      setLayout(app, ...layout);
      try {
        await app.step("every Ctrl+letter but Ctrl+Q reaches the program", async () => {
          for (const letter of letters) xdo(app, "key", `ctrl+${letter}`);
          sameBytes(await recorded(app, tab), letters.map(control).join("") + "Z", `Ctrl+letters on ${name}`);
        });

        await app.step("Ctrl+, opens the settings", async () => {
          xdo(app, "key", "ctrl+comma");
          await app.waitFor("the settings", () => settingsOpen(app));
          await app.driver.actions().sendKeys(Key.ESCAPE).perform();
          await app.waitFor("the settings closed", async () => !(await settingsOpen(app)));
        });

        await app.step("the filter's \\ is the keys that type it", async () => {
          await script(app, "document.activeElement?.blur()");
          await script(
            app,
            "window.__typed = []; window.addEventListener('keyup', (e) => window.__typed.push(e.key), true)",
          );
          // Each key the page has seen let go of has been handled before it: none of these focused.
          for (const [i, press] of notBackslash.entries()) {
            press(app);
            await app.waitFor(`the key that is no backslash (${i + 1})`, async () => (await script(app, "return window.__typed.length")) > 0);
            assert.equal(await filterFocused(app), false, `not "\\" (${i + 1}) on ${name}`);
            await script(app, "window.__typed = []");
          }
          backslash(app);
          await app.waitFor(`the filter, by "\\" on ${name}`, () => filterFocused(app));
          assert.equal(await script(app, "return document.activeElement.value"), "");
        });

        await app.step("Ctrl+Q quits", async () => {
          assert.equal(await app.endBy("Ctrl+Q", () => xdo(app, "key", "ctrl+q")), 0);
        });
      } finally {
        try {
          setLayout(app, "us");
        } catch {
          // the display may have gone with a failure
        }
      }
    } finally {
      await app.close();
    }
  });
