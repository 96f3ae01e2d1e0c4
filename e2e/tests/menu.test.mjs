// The native menu bar in the real window. WebDriver cannot open GTK menus, so its items are
// activated by id through the test-only shell:test_menu; its accelerators are pressed as real X key
// events (xdotool) and must act once: GTK takes the menu's chords before the web view, and the
// page acts only on the alternates, which GTK cannot match.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { App, scratchFolder } from "../harness.mjs";

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures");
const scratch = scratchFolder("menu");
fs.mkdirSync(path.join(scratch, "ws"));
Object.assign(process.env, { PATH: `${fixtures}:${process.env.PATH}`, WS_FAKE_DIR: path.join(scratch, "ws") });
const repo = path.join(scratch, "alpha");
fs.mkdirSync(repo);
for (const args of [
  ["init", "-q", "-b", "main"],
  ["-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "init"],
])
  execFileSync("git", ["-C", repo, ...args], { stdio: "ignore" });

const menu = (app, id) => app.invoke("shell:test_menu", { id });
const bodyText = (app) => app.driver.executeScript("return document.body.innerText");
// The open tabs by session id, the selected one marked "*": titles are renumbered when one closes.
const tabs = (app) =>
  app.driver.executeScript(
    "return [...document.querySelectorAll('[role=tab][data-session-id]')].map(t => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.dataset.sessionId)",
  );
const ids = async (app) => (await tabs(app)).map((t) => t.replace("*", ""));
const mark = (list, selected) => list.map((id, i) => (i === selected ? `*${id}` : id));
// A real key press on the test's own display, which GTK sees before the web view.
const press = (app, chord) =>
  execFileSync("xdotool", ["key", "--clearmodifiers", chord], { env: { ...process.env, DISPLAY: app.xvfb.display } });

// What reaches the page: the events named, every key press the page's own handlers would see, and
// the barrier's markers.
async function recordPage(app) {
  for (const name of ["menu", "window-close-requested", "app-quit-requested", "e2e-barrier"]) await app.record(name);
  await app.driver.executeScript(
    `window.__keys = [];
     window.__shiftRight = 0;
     window.addEventListener('keydown', (e) => {
       if (e.ctrlKey && !/^(Control|Shift)/.test(e.code)) window.__keys.push(e.code);
       if (e.code === 'ShiftRight') window.__shiftRight++;
     }, true);`,
  );
}
const pageKeys = (app) => app.driver.executeScript("return window.__keys");

// Proves that an action that has shown its effect does not act a second time: markers go after it
// by its road and are waited for in the page. Each stage keeps order: the X server's queue, GTK's
// main loop (X events one by one; the core's events to the page through its idle queue, first in
// first out), the messages to the web process and the page's tasks. A second action that any
// stage had taken up before a marker passed it is therefore in the page before the marker.
// Accelerators ("keys") take the X road, then the core's event road: a lone Right Shift press,
// which no handler acts on, then an event through shell:emit, which passes the idle queue behind
// whatever the key's handling put there. Menu items activated through shell:test_menu ("menu")
// take the core's command and event road alone.
let barriers = 0;
async function barrier(app, road) {
  if (road === "keys") {
    const before = await app.driver.executeScript("return window.__shiftRight");
    press(app, "Shift_R");
    await app.waitFor("the marker key in the page", async () => (await app.driver.executeScript("return window.__shiftRight")) > before);
  }
  const mark = ++barriers;
  await app.invoke("shell:emit", { event: "e2e-barrier", payload: mark });
  await app.waitFor("the marker event in the page", async () => (await app.events("e2e-barrier")).includes(mark));
}

async function tabsBecome(app, what, expected) {
  await app.waitFor(what, async () => JSON.stringify(await tabs(app)) === JSON.stringify(expected));
  await barrier(app, "keys");
  assert.deepEqual(await tabs(app), expected, what);
}

test("menu items reach the page by id; accelerators act once", async () => {
  const app = await App.launch("menu");
  try {
    await app.step("open", async () => {
      await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
      const added = await app.invoke("projects_add", { path: repo });
      assert.ok(added.ok, JSON.stringify(added.value));
      await app.invoke("workspaces_refresh", { projectId: added.value.id });
      await app.reload();
      await app.normalWindow();
      // Ctrl+1 is the page's: pressed again until the sidebar has loaded its first row.
      await app.waitFor("the workspace", async () => {
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
        return app.driver.executeScript("return !!document.querySelector('[data-workspace-id]')");
      });
      await recordPage(app);
    });

    await app.step("own-items", async () => {
      await menu(app, "new-shell-tab");
      await app.waitFor("a shell tab", async () => (await tabs(app)).length === 1);
      await barrier(app, "menu");
      assert.deepEqual(await app.events("menu"), ["new-shell-tab"]);
      assert.equal((await tabs(app)).length, 1);
      await menu(app, "help");
      await app.waitFor("the shortcuts sheet", async () => (await bodyText(app)).includes("Keyboard shortcuts"));
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the sheet closed", async () => !(await bodyText(app)).includes("Keyboard shortcuts"));
      await menu(app, "settings");
      await app.waitFor("three menu events", async () => (await app.events("menu")).length === 3);
      assert.deepEqual(await app.events("menu"), ["new-shell-tab", "help", "settings"]);
      assert.deepEqual(await menu(app, "no-such-item"), { ok: false, value: "no menu item no-such-item" });
      // The sheet shows the section shown last; check-updates always shows About.
      const section = () => app.driver.executeScript("return document.querySelector('[data-section]')?.dataset.section ?? null");
      await app.waitFor("the settings sheet", async () => (await section()) === "general");
      await app.driver.findElement(By.xpath("//*[@data-settings-sheet]//nav/button[contains(., 'Apps')]")).click();
      await app.waitFor("Apps", async () => (await section()) === "apps");
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the sheet closed", async () => (await section()) === null);
      await menu(app, "settings");
      await app.waitFor("Apps again", async () => (await section()) === "apps");
      await app.answer("update_check", null);
      await menu(app, "check-updates");
      await app.waitFor("About", async () => (await section()) === "about");
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await app.waitFor("the sheet closed again", async () => (await section()) === null);
    });

    await app.step("close-and-quit", async () => {
      // The page's quit flow ends in app_quit: answered here, so the window stays for the next step.
      await app.answer("app_quit", null);
      await menu(app, "close-window");
      await app.waitFor("the close request", async () => (await app.events("window-close-requested")).length === 1);
      await menu(app, "quit");
      await app.waitFor("the exit request", async () => (await app.events("app-quit-requested")).length === 1);
      await barrier(app, "menu");
      assert.equal((await app.events("window-close-requested")).length, 1);
      assert.equal((await app.events("app-quit-requested")).length, 1);
      assert.deepEqual(await app.events("menu"), ["new-shell-tab", "help", "settings", "settings", "check-updates"]);
    });

    await app.step("accelerators", async () => {
      // The menu events the accelerators sent so far, checked after each barrier.
      const sent = [];
      const menuSent = async (...items) => {
        sent.push(...items);
        assert.deepEqual((await app.events("menu")).slice(5), sent);
      };
      const [first] = await ids(app);
      press(app, "ctrl+shift+t");
      await app.waitFor("a second tab", async () => (await tabs(app)).length === 2);
      press(app, "ctrl+shift+t");
      await app.waitFor("a third tab", async () => (await tabs(app)).length === 3);
      const three = await ids(app);
      assert.equal(three[0], first);
      await tabsBecome(app, "three tabs, the last selected", mark(three, 2));
      await menuSent("new-shell-tab", "new-shell-tab");
      // Stepping twice would land on the second tab and not on the first.
      press(app, "ctrl+Next");
      await tabsBecome(app, "the next tab, once", mark(three, 0));
      await menuSent("next-tab");
      // The page's own chord: the menu sends nothing.
      press(app, "ctrl+shift+bracketright");
      await tabsBecome(app, "the next tab by the other chord", mark(three, 1));
      await menuSent();
      press(app, "ctrl+shift+w");
      await app.waitFor("one tab closed", async () => (await tabs(app)).length === 2);
      await barrier(app, "keys");
      await menuSent("close-tab");
      assert.deepEqual(await ids(app), [three[0], three[2]]);
      // Toggled twice, the sidebar would look untouched.
      const sidebarHidden = () => app.driver.executeScript("return document.querySelector('aside').hidden");
      assert.equal(await sidebarHidden(), false);
      press(app, "ctrl+shift+s");
      await app.waitFor("the sidebar hidden", sidebarHidden);
      await barrier(app, "keys");
      await menuSent("toggle-sidebar");
      assert.equal(await sidebarHidden(), true);
      press(app, "ctrl+comma");
      await app.waitFor("settings", async () => (await app.events("menu")).at(-1) === "settings");
      await barrier(app, "keys");
      await menuSent("settings");
      // The alternate chord is the page's own; the menu's chords never reach the page.
      assert.deepEqual(await pageKeys(app), ["BracketRight"]);
    });
  } finally {
    await app.close();
  }
});

// The menu bar as drawn: its items on the screen, clicked with real X pointer events.
const barItems = async (app) => (await app.invoke("shell:test_menu_bar")).value;
const xdo = (app, ...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.xvfb.display } });
async function onScreen(app, label) {
  return app.waitFor(`the menu item ${label}`, async () => (await barItems(app)).find((i) => i.label === label));
}
async function clickItem(app, label) {
  const item = await onScreen(app, label);
  xdo(app, "mousemove", String(item.x + Math.floor(item.width / 2)), String(item.y + Math.floor(item.height / 2)));
  xdo(app, "click", "1");
}
const menuOpen = async (app) => (await barItems(app)).some((i) => i.menu !== "");
const accelerators = async (app, menu) =>
  Object.fromEntries((await barItems(app)).filter((i) => i.menu === menu).map((i) => [i.label, i.accel]));

test("the window shows its menu bar, a click on an item runs it, and the page keeps its keys", async () => {
  const app = await App.launch("menu-bar");
  try {
    await app.step("open", async () => {
      await app.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
      await app.reload();
      await app.normalWindow();
      await app.record("menu");
    });

    await app.step("drawn", async () => {
      const items = await app.waitFor("the menu bar", async () => {
        const list = await barItems(app);
        return list.length > 0 && list;
      });
      assert.deepEqual(
        items.map((i) => `${i.menu}/${i.label}`),
        ["/Vantorel Tavrick", "/File", "/Edit", "/View", "/Window", "/Help"],
      );
      // Under the title bar, above the page, which keeps the rest of the window.
      const page = await app.driver.executeScript("return { width: innerWidth, height: innerHeight }");
      const bar = items[0].height;
      assert.ok(bar > 10, `a menu bar ${bar} px high`);
      assert.deepEqual(page, { width: 1200, height: 780 - bar });
    });

    await app.step("click", async () => {
      await clickItem(app, "Help");
      await clickItem(app, "Vantorel Tavrick Help");
      await app.waitFor("the shortcuts sheet", async () =>
        (await app.driver.executeScript("return document.body.innerText")).includes("Keyboard shortcuts"),
      );
      assert.deepEqual(await app.events("menu"), ["help"]);
      assert.equal(await menuOpen(app), false);
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    });

    await app.step("accelerators shown", async () => {
      await clickItem(app, "File");
      await onScreen(app, "New Workspace…");
      assert.deepEqual(await accelerators(app, "File"), {
        "New Workspace…": "Shift+Ctrl+N",
        "New Shell Tab": "Shift+Ctrl+T",
        "New Agent Tab": "Shift+Ctrl+A",
        "Close Tab": "Shift+Ctrl+W",
        "Close Window": "Shift+Ctrl+Q",
      });
      xdo(app, "key", "Escape");
      await app.waitFor("the menu closed", async () => !(await menuOpen(app)));
      await clickItem(app, "Edit");
      await onScreen(app, "Select All");
      assert.deepEqual(await accelerators(app, "Edit"), {
        Undo: "Ctrl+Z",
        Redo: "Shift+Ctrl+Z",
        Cut: "Ctrl+X",
        Copy: "Ctrl+C",
        Paste: "Ctrl+V",
        "Select All": "Ctrl+A",
      });
      xdo(app, "key", "Escape");
      await app.waitFor("the menu closed", async () => !(await menuOpen(app)));
    });

    await app.step("keys", async () => {
      // F10 opens the bar's first menu, as in every GTK application with a menu bar.
      xdo(app, "key", "F10");
      await onScreen(app, "Check for Updates…");
      xdo(app, "key", "Escape");
      xdo(app, "key", "Escape");
      await app.waitFor("the menu closed", async () => !(await menuOpen(app)));
      // Plain Ctrl keys are the terminal's and Alt keys the page's: the bar takes none of them.
      await app.driver.executeScript(
        `window.__keys = [];
         window.addEventListener('keydown', (e) => {
           if ((e.ctrlKey || e.altKey) && !/^(Control|Shift|Alt)/.test(e.code))
             window.__keys.push((e.ctrlKey ? 'ctrl+' : 'alt+') + e.code);
         }, true);`,
      );
      const chords = ["c", "n", "w", "t", "k", "a", "z", "v", "x", "s"].map((k) => `ctrl+${k}`);
      chords.push("alt+f", "alt+e", "alt+v", "alt+w", "alt+h");
      for (const chord of chords) xdo(app, "key", "--clearmodifiers", chord);
      const want = chords.map((c) => c.replace(/\+(\w)$/, (_, k) => `+Key${k.toUpperCase()}`));
      let seen = [];
      await app.waitFor("every chord in the page", async () => {
        seen = await app.driver.executeScript("return window.__keys");
        return seen.length >= want.length;
      }).catch(() => assert.deepEqual(seen, want));
      assert.deepEqual(seen, want);
      assert.equal(await menuOpen(app), false);
      assert.deepEqual(await app.events("menu"), ["help"]);
    });
  } finally {
    await app.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
