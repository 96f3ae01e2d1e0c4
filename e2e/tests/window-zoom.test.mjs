// The window under a larger desktop text (which WebKitGTK turns into a zoom of the whole page) and
// under a HiDPI scale: its sign-in, normal and minimum sizes grow with the zoom, no larger than the
// screen, and each change of shape centres it by the size it takes. Under a window manager
// (openbox) the frame counts too: the window and its frame lie whole on the screen and stand in its
// middle together. Geometry is read from the X server (xwininfo, xprop), in the screen's pixels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { terminalScratch } from "../gitWorkspaces.mjs";
import { App } from "../harness.mjs";

const { repo } = terminalScratch("window-zoom");

const SCREEN = { width: 2560, height: 1600 };
// How many times in a row the window goes to its normal shape after a sign-in (and back).
const RUNS = Number(process.env.TAVRICK_E2E_SHAPE_RUNS || 4);

const settings = [
  { label: "no scale", env: {}, scale: 1, zoom: 1 },
  { label: "a text scale of 1.5", env: { GDK_DPI_SCALE: "1.5" }, scale: 1, zoom: 1.5, restart: true },
  { label: "a scale of 2 with a text scale of 1.25", env: { GDK_SCALE: "2", GDK_DPI_SCALE: "1.25" }, scale: 2, zoom: 1.25 },
  {
    label: "a scale of 2 with a text scale of 1.25 under a window manager",
    env: { GDK_SCALE: "2", GDK_DPI_SCALE: "1.25" },
    scale: 2,
    zoom: 1.25,
    windowManager: true,
  },
];

const status = (connected) => ({ url: "https://vantorel.test", registered: true, connected });
const emitStatus = (app, connected) => app.invoke("shell:emit", { event: "vantorel-status", payload: status(connected) });

// The window in the screen's pixels: its place, its size, its size hints and the frame the window
// manager put around it (none without one). The window is the one shown by that name: GTK's
// leader window has the name too, and under a window manager comes first in the tree.
function geometry(app) {
  const display = app.xvfb.display;
  const env = { ...process.env, DISPLAY: display };
  let ids = "";
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Vantorel Tavrick$"], { encoding: "utf8", env });
  } catch {
    // none shown yet
  }
  const id = ids.trim().split("\n")[0];
  assert.ok(id, "the window is on the display");
  const info = execFileSync("xwininfo", ["-display", display, "-id", id, "-stats", "-size"], { encoding: "utf8" });
  const extents = execFileSync("xprop", ["-display", display, "-id", id, "_NET_FRAME_EXTENTS"], { encoding: "utf8" });
  const sides = extents.match(/= (\d+), (\d+), (\d+), (\d+)/)?.slice(1).map(Number) ?? [0, 0, 0, 0];
  const number = (what) => Number(info.match(new RegExp(`${what}:\\s+(-?\\d+)`))[1]);
  const pair = (what) => {
    const m = info.match(new RegExp(`${what} size: (\\d+) by (\\d+)`));
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return {
    x: number("Absolute upper-left X"),
    y: number("Absolute upper-left Y"),
    width: number("Width"),
    height: number("Height"),
    min: pair("minimum"),
    max: pair("maximum"),
    frame: { left: sides[0], right: sides[1], top: sides[2], bottom: sides[3] },
  };
}

// A size of the page's pixels as the window takes it in the screen's: zoomed, no larger than the
// screen (the work area, with no panels on this display) beside the window's `frame` (in the
// screen's pixels, each pair of sides rounded up to the window's own pixels).
function onScreen({ scale, zoom }, [width, height], frame = { left: 0, right: 0, top: 0, bottom: 0 }) {
  const side = (page, screen, taken) => Math.min(Math.round(page * zoom), screen / scale - Math.ceil(taken / scale)) * scale;
  return [side(width, SCREEN.width, frame.left + frame.right), side(height, SCREEN.height, frame.top + frame.bottom)];
}

// The window with its frame, in the screen's pixels.
const outer = (g) => ({
  x: g.x - g.frame.left,
  y: g.y - g.frame.top,
  width: g.width + g.frame.left + g.frame.right,
  height: g.height + g.frame.top + g.frame.bottom,
});

// Waits for the window to take `page` (in the page's pixels) as it fits beside its frame, and to
// stand centred with its frame, and for the size hints `hints` ({min, max} in the page's pixels,
// null for none) where they are given: the page sets the shape's size and its hints by separate
// calls, so the one may show before the other, and the window manager may frame the new shape
// anew. Answers the window's geometry; fails with what it last saw.
async function waitForShape(app, setting, what, page, hints) {
  let last;
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const hinted = (size, frame) => size && onScreen(setting, size, frame);
  const shaped = (g) => {
    const [width, height] = onScreen(setting, page, g.frame);
    const o = outer(g);
    return (
      g.width === width &&
      g.height === height &&
      Math.abs(o.x - (SCREEN.width - o.width) / 2) <= 2 &&
      Math.abs(o.y - (SCREEN.height - o.height) / 2) <= 2 &&
      (!hints || (same(g.min, hinted(hints.min, g.frame)) && same(g.max, hinted(hints.max, g.frame))))
    );
  };
  try {
    await app.waitFor(`the ${what} shape, centred`, async () => shaped((last = geometry(app))));
  } catch (error) {
    assert.fail(
      `${what}: wanted ${page.join("×")} (page pixels) centred on ${SCREEN.width}×${SCREEN.height}${hints ? ` with hints ${JSON.stringify(hints)}` : ""}, saw ${JSON.stringify(last)}\n${error.message}`,
    );
  }
  const o = outer(last);
  assert.ok(o.x >= 0 && o.y >= 0 && o.x + o.width <= SCREEN.width && o.y + o.height <= SCREEN.height, `not whole on the screen: ${JSON.stringify(last)}`);
  return last;
}

for (const setting of settings) {
  test(`with ${setting.label} the window's sizes follow the page's zoom and each shape is centred`, async () => {
    const name = `window-zoom-${setting.zoom}x${setting.scale}${setting.windowManager ? "-wm" : ""}`;
    const app = await App.launch(name, {
      env: setting.env,
      screen: `${SCREEN.width}x${SCREEN.height}x24`,
      windowManager: setting.windowManager,
    });
    try {
      await app.step("sign-in shape", async () => {
        await app.waitForText("the sign-in screen", "Sign in with Vantorel");
        await waitForShape(app, setting, "sign-in", [420, 540], { min: [420, 540], max: [420, 540] });
      });

      for (let run = 1; run <= RUNS; run++)
        await app.step(`normal shape, run ${run}`, async () => {
          await emitStatus(app, true);
          const normal = await waitForShape(app, setting, `normal (run ${run})`, [1200, 780], { min: [900, 560], max: null });
          // The page gets the room it has at no zoom, as far as the screen allows.
          const page = await app.driver.executeScript("return innerWidth");
          assert.equal(page, Math.round(normal.width / setting.scale / setting.zoom));
          await emitStatus(app, false);
          await waitForShape(app, setting, `sign-in (run ${run})`, [420, 540]);
        });

      await app.step("zoom", async () => {
        assert.deepEqual(await app.invoke("shell:window_zoom"), { ok: true, value: setting.zoom });
      });

      if (setting.restart)
        await app.step("a size of the user's", async () => {
          await emitStatus(app, true);
          await waitForShape(app, setting, "normal", [1200, 780]);
          await app.invoke("shell:window_set_size", { width: 1400, height: 900 });
          await app.invoke("shell:window_center");
          await waitForShape(app, setting, "the user's", [1400, 900]);
          assert.deepEqual((await app.invoke("shell:window_inner_size")).value, { width: 1400, height: 900 });
          // Quitting as the user does: the page confirms and the shell saves the window's state.
          const close = () => app.driver.executeScript("window.__TAVRICK__.invoke('shell:window_close', {})");
          assert.equal(await app.endBy("the window's close", close), 0);
        });
    } finally {
      await app.close({ keepHome: !!setting.restart });
    }
    if (!setting.restart) return;

    // The next start opens the window as large as it was (the size the page keeps while it shows
    // the sign-in shape), and the normal shape after the sign-in comes back to that size.
    const again = await App.launch(`window-zoom-${setting.zoom}x${setting.scale}-again`, {
      home: app.home,
      env: setting.env,
      screen: `${SCREEN.width}x${SCREEN.height}x24`,
    });
    try {
      await again.step("restart", async () => {
        await again.waitForText("the sign-in screen", "Sign in with Vantorel");
        // The page keeps the size before it asks for the sign-in shape.
        await waitForShape(again, setting, "sign-in", [420, 540]);
        const kept = await again.driver.executeScript("return JSON.parse(localStorage.getItem('vantorel-tavrick.app-window-size'))");
        assert.deepEqual(kept, { width: 1400, height: 900 });
        await emitStatus(again, true);
        await waitForShape(again, setting, "the user's, again", [1400, 900]);
      });
    } finally {
      await again.close();
    }
  });
}

// Xft/DPI as XSETTINGS carries it: dots per inch in 1024ths.
const xftDpi = (dpi) => dpi * 1024;

// The WebGL canvases' screen pixels per CSS pixel.
const canvasRatios = (app) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('.xterm canvas')]
       .filter((c) => c.getBoundingClientRect().width > 0)
       .map((c) => Math.round((c.width / c.getBoundingClientRect().width) * 100) / 100)`,
  );

test("a text scale changed while the window runs zooms the page, the size hints and the terminal's canvas", async () => {
  const setting = { scale: 1, zoom: 1 };
  const app = await App.launch("window-zoom-live", {
    screen: `${SCREEN.width}x${SCREEN.height}x24`,
    xsettings: { "Xft/DPI": xftDpi(96) },
  });
  try {
    await app.step("open", async () => {
      const added = await app.invokeOk("projects_add", { path: repo });
      await app.invokeOk("workspaces_refresh", { projectId: added.id });
      await app.openFirstWorkspace();
      // The normal shape's minimum, which the harness's normal window leaves out.
      await app.invokeOk("shell:window_set_min_size", { width: 900, height: 560 });
      await app.record("window-zoom");
      await app.driver.executeScript("window.__tavrickTerminals.setWebgl(true)");
      await app.invoke("shell:emit", { event: "menu", payload: "new-shell-tab" });
      await app.waitFor("a prompt", async () =>
        ((await app.driver.executeScript("return window.__tavrickTerminals?.text() ?? ''")) ?? "").trim() !== "",
      );
      assert.equal(await app.driver.executeScript("return window.__tavrickTerminals.renderer()"), "webgl");
    });

    // There and back: each change is told to the page once, with the zoom the shell now has.
    for (const [step, dpi] of [
      ["144 dpi", 144],
      ["96 dpi again", 96],
    ])
      await app.step(step, async () => {
        const zoom = dpi / 96;
        const told = (await app.events("window-zoom")).length;
        await app.setXsettings({ "Xft/DPI": xftDpi(dpi) });
        await app.waitFor(`window-zoom at ${zoom}`, async () => (await app.events("window-zoom")).length > told);
        assert.deepEqual((await app.events("window-zoom")).slice(told), [{ zoom }]);
        assert.deepEqual(await app.invoke("shell:window_zoom"), { ok: true, value: zoom });
        // The minimum size is the page's, zoomed anew.
        const minimum = onScreen({ ...setting, zoom }, [900, 560]);
        let last;
        await app.waitFor(`the minimum size ${minimum.join("×")}`, async () => JSON.stringify((last = geometry(app)).min) === JSON.stringify(minimum)).catch(
          () => assert.deepEqual(last.min, minimum, "the size hints"),
        );
        let ratios = [];
        await app.waitFor(`the canvases at ${zoom} screen pixels per CSS pixel`, async () => {
          ratios = await canvasRatios(app);
          return ratios.length > 0 && ratios.every((r) => Math.abs(r - zoom) < 0.02);
        }).catch(() => assert.fail(`the terminal's canvases at ${ratios} pixels per CSS pixel, the screen's ${zoom}`));
      });
  } finally {
    await app.close();
  }
});
