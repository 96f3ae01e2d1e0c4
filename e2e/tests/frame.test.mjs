// The frame in the real window: the sign-in gate and its two window shapes (size hints read with
// xwininfo), the remembered size across a restart, the sign-in failure, the theme following the
// app_theme setting, and the sidebar width kept in the settings. The account core is stood in
// for by canned answers (shell:test_answer) and status events sent through shell:emit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { By, until } from "selenium-webdriver";
import { App } from "../harness.mjs";

const status = (connected) => ({ url: "https://vantorel.test", registered: true, connected });


// Start-up again with the canned answers in place.
async function restartPage(app) {
  await app.driver.executeScript("window.__oldPage = true");
  await app.driver.navigate().refresh();
  await app.waitFor("the new page", async () => {
    try {
      return await app.driver.executeScript(
        "return document.readyState === 'complete' && !!window.__TAVRICK__ && !window.__oldPage",
      );
    } catch {
      return false;
    }
  });
}

const emitStatus = (app, connected) =>
  app.invoke("shell:emit", { event: "vantorel-status", payload: status(connected) });

const screenShown = (app) =>
  app.driver.executeScript(`
    if (document.querySelector('[data-page]')) return 'layout';
    const text = document.body.innerText;
    if (text.includes('Sign in with Vantorel') || text.includes('Finish signing in')) return 'sign-in';
    if (text.includes('Cannot read the account status')) return 'status-error';
    return 'blank';`);

async function waitForScreen(app, name) {
  await app.waitFor(`the ${name} screen`, async () => (await screenShown(app)) === name);
}

// The window's size: the page and the menu bar above it, as the size hints count it.
const innerSize = async (app) => (await app.invoke("shell:window_inner_size")).value;

async function waitForSize(app, width, height) {
  let last;
  try {
    await app.waitFor(`a ${width}×${height} window`, async () => {
      last = await innerSize(app);
      return last.width === width && last.height === height;
    });
  } catch {
    assert.deepEqual(last, { width, height }, "the window's size");
  }
}

// The main window's size hints as the window manager reads them.
function sizeHints(app) {
  const display = app.xvfb.display;
  const tree = execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" });
  const line = tree.split("\n").find((l) => l.includes('"Vantorel Tavrick"'));
  assert.ok(line, "the window is on the display");
  const id = line.trim().split(/\s+/)[0];
  const info = execFileSync("xwininfo", ["-display", display, "-id", id, "-size"], { encoding: "utf8" });
  const read = (what) => {
    const m = info.match(new RegExp(`${what} size: (\\d+) by (\\d+)`));
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return { min: read("minimum"), max: read("maximum") };
}

const clickButton = async (app, text) =>
  (await app.driver.findElement(By.xpath(`//button[normalize-space()='${text}']`))).click();

test("signing in and out moves the window between its two shapes, also across a restart", async () => {
  const app = await App.launch("frame-shapes");
  try {
    await app.step("status-error", async () => {
      await app.invoke("shell:test_answer", {
        cmd: "vantorel_status",
        error: { kind: "db", message: "the keyring is locked" },
        times: 1000,
      });
      await restartPage(app);
      await waitForScreen(app, "status-error");
      assert.match(await app.driver.executeScript("return document.body.innerText"), /the keyring is locked/);
      await app.answer("vantorel_status", status(false));
      await clickButton(app, "Try again");
      await waitForScreen(app, "sign-in");
    });

    await app.step("sign-in-shape", async () => {
      await waitForSize(app, 420, 540);
      assert.deepEqual(sizeHints(app), { min: [420, 540], max: [420, 540] });
    });

    await app.step("sign-in", async () => {
      await app.answer("vantorel_login", null);
      await clickButton(app, "Sign in with Vantorel");
      await app.driver.wait(until.elementLocated(By.xpath("//*[text()='Finish signing in in your browser…']")));
      await emitStatus(app, true);
      await waitForScreen(app, "layout");
      await waitForSize(app, 1200, 780);
      assert.deepEqual(sizeHints(app), { min: [900, 560], max: null });
    });

    await app.step("sign-out-and-in", async () => {
      await app.invoke("shell:window_set_size", { width: 1400, height: 900 });
      await waitForSize(app, 1400, 900);
      await emitStatus(app, false);
      await waitForScreen(app, "sign-in");
      await waitForSize(app, 420, 540);
      await emitStatus(app, true);
      await waitForSize(app, 1400, 900);
      await emitStatus(app, false);
      await waitForSize(app, 420, 540);
    });

    await app.step("quit", async () => {
      // Quitting as the user does: the page confirms and the shell saves the window's state.
      assert.equal(await app.endBy("the window's close request", () => app.invokeOk("shell:window_close")), 0);
    });
  } finally {
    await app.close({ keepHome: true });
  }

  const again = await App.launch("frame-shapes-again", { home: app.home });
  try {
    await again.step("restart", async () => {
      const kept = await again.driver.executeScript("return localStorage.getItem('vantorel-tavrick.app-window-size')");
      assert.deepEqual(JSON.parse(kept), { width: 1400, height: 900 });
      await again.answer("vantorel_status", status(false));
      await restartPage(again);
      await waitForScreen(again, "sign-in");
      await waitForSize(again, 420, 540);
      await emitStatus(again, true);
      await waitForScreen(again, "layout");
      await waitForSize(again, 1400, 900);
    });
  } finally {
    await again.close();
  }
});

test("a failed sign-in shows the red box and a sticky toast; the theme follows app_theme without a reload", async () => {
  const app = await App.launch("frame-failure");
  try {
    await app.step("login-failed", async () => {
      await app.answer("vantorel_status", status(false));
      await restartPage(app);
      await waitForScreen(app, "sign-in");
      await app.invoke("shell:emit", {
        event: "vantorel-login-failed",
        payload: { kind: "unauthorized", message: "The sign-in code was refused" },
      });
      const alerts = () =>
        app.driver.executeScript("return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent)");
      await app.waitFor("the error box and the toast", async () => (await alerts()).length === 2);
      const [box, sticky] = await alerts();
      assert.equal(box, "The sign-in code was refused");
      assert.match(sticky, /Vantorel login failed/);
    });

    await app.step("sticky", async () => {
      // The error toast has no timer: plain toasts shown one after another, each once the one
      // before has gone by its own 4 s timer, outlast on the page's own clock the longest timer a
      // toast has (12 s, one with an action), and the error toast is still there. A link with no
      // project to land in shows a plain toast, once signed in.
      await app.answer("openers_list", []);
      await app.answer("suggested_openers", []);
      await emitStatus(app, true);
      await waitForScreen(app, "layout");
      const toasts = () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll('[role=alert], [role=status]')].map((e) => e.textContent)",
        );
      for (const ref of ["XX-T1", "XX-T2", "XX-T3"]) {
        const plain = (t) => t.includes(`No project for ${ref}`);
        await app.invoke("shell:emit", { event: "deep-link://new-url", payload: [`kestrin://open/${ref}`] });
        await app.waitFor(`the plain toast for ${ref}`, async () => (await toasts()).some(plain));
        await app.waitFor(`the plain toast for ${ref} gone by its timer`, async () => !(await toasts()).some(plain));
        assert.equal((await toasts()).filter((t) => t.includes("Vantorel login failed")).length, 1, "the error toast stays");
      }
      await emitStatus(app, false);
      await waitForScreen(app, "sign-in");
    });

    await app.step("theme", async () => {
      const look = () =>
        app.driver.executeScript(`return {
          ground: getComputedStyle(document.querySelector('[data-drag-region]')).backgroundColor,
          signal: getComputedStyle(document.documentElement).getPropertyValue('--color-signal').trim(),
          marker: window.__sameLoad === true }`);
      await app.driver.executeScript("window.__sameLoad = true");
      for (const [theme, signal] of [
        ["dark", "#5563f1"],
        ["light", "#2438e8"],
      ]) {
        assert.deepEqual(await app.invoke("settings_set", { key: "app_theme", value: theme }), { ok: true, value: null });
        await app.waitFor(`the ${theme} look`, async () => (await look()).signal === signal);
        const seen = await look();
        assert.equal(seen.marker, true, "no reload");
        assert.equal(seen.ground, theme === "dark" ? "rgb(14, 15, 19)" : "rgb(237, 237, 240)");
      }
    });
  } finally {
    await app.close();
  }
});

test("dragging the sidebar's handle stores its width, used at the next start", async () => {
  const signedIn = async (app) => {
    await app.answer("vantorel_status", status(true));
    await app.answer("openers_list", []);
    await app.answer("suggested_openers", []);
    await restartPage(app);
    await waitForScreen(app, "layout");
  };
  const sidebarWidth = (app) =>
    app.driver.executeScript("return Math.round(document.querySelector('aside').getBoundingClientRect().width)");

  const app = await App.launch("frame-sidebar");
  try {
    await app.step("drag", async () => {
      await signedIn(app);
      assert.equal(await sidebarWidth(app), 240);
      const handle = await app.driver.findElement(By.css("[role=separator]"));
      await app.driver
        .actions()
        .move({ origin: handle })
        .press()
        .move({ origin: handle, x: 100, y: 0 })
        .release()
        .perform();
      await app.waitFor("the stored width", async () => (await app.invoke("settings_get_all")).value.sidebar_width === "340");
      assert.equal(await sidebarWidth(app), 340);
    });
  } finally {
    await app.close({ keepHome: true });
  }
  const again = await App.launch("frame-sidebar-again", { home: app.home });
  try {
    await again.step("next-start", async () => {
      await signedIn(again);
      await again.waitFor("the stored width in use", async () => (await sidebarWidth(again)) === 340);
    });
  } finally {
    await again.close();
  }
});
