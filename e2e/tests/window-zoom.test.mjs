// The window under a larger desktop text (which WebKitGTK turns into a zoom of the whole page) and
// under a HiDPI scale: its sign-in, normal and minimum sizes grow with the zoom, no larger than the
// screen, and each change of shape centres it by the size it takes. Geometry is read from the X
// server (xwininfo), in the screen's pixels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { App } from "../harness.mjs";

const SCREEN = { width: 2560, height: 1600 };
// How many times in a row the window goes to its normal shape after a sign-in (and back).
const RUNS = Number(process.env.TAVRICK_E2E_SHAPE_RUNS || 4);

const settings = [
  { label: "no scale", env: {}, scale: 1, zoom: 1 },
  { label: "a text scale of 1.5", env: { GDK_DPI_SCALE: "1.5" }, scale: 1, zoom: 1.5, restart: true },
  { label: "a scale of 2 with a text scale of 1.25", env: { GDK_SCALE: "2", GDK_DPI_SCALE: "1.25" }, scale: 2, zoom: 1.25 },
];

const status = (connected) => ({ url: "https://vantorel.test", registered: true, connected });
const emitStatus = (app, connected) => app.invoke("shell:emit", { event: "vantorel-status", payload: status(connected) });

// The window in the screen's pixels: its place, its size and its size hints.
function geometry(app) {
  const display = app.xvfb.display;
  const tree = execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" });
  const line = tree.split("\n").find((l) => l.includes('"Vantorel Tavrick"'));
  assert.ok(line, "the window is on the display");
  const id = line.trim().split(/\s+/)[0];
  const info = execFileSync("xwininfo", ["-display", display, "-id", id, "-stats", "-size"], { encoding: "utf8" });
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
  };
}

// A size of the page's pixels as the window takes it in the screen's: zoomed, no larger than the
// screen (the work area, with no panels on this display).
function onScreen({ scale, zoom }, [width, height]) {
  const side = (page, screen) => Math.min(Math.round(page * zoom), screen / scale) * scale;
  return [side(width, SCREEN.width), side(height, SCREEN.height)];
}

// Waits for the window to have `size` and to stand centred by it, and for the size hints `hints`
// ({min, max}) where they are given: the page sets the shape's size and its hints by separate
// calls, so the one may show before the other. Fails with what it last saw.
async function waitForShape(app, what, [width, height], hints) {
  let last;
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const centred = (g) =>
    g.width === width &&
    g.height === height &&
    Math.abs(g.x - (SCREEN.width - width) / 2) <= 2 &&
    Math.abs(g.y - (SCREEN.height - height) / 2) <= 2 &&
    (!hints || (same(g.min, hints.min) && same(g.max, hints.max)));
  try {
    await app.waitFor(`the ${what} shape, centred`, async () => centred((last = geometry(app))));
  } catch (error) {
    assert.fail(
      `${what}: wanted ${width}×${height} centred on ${SCREEN.width}×${SCREEN.height}${hints ? ` with hints ${JSON.stringify(hints)}` : ""}, saw ${JSON.stringify(last)}\n${error.message}`,
    );
  }
  assert.ok(last.x >= 0 && last.y >= 0 && last.x + last.width <= SCREEN.width && last.y + last.height <= SCREEN.height, JSON.stringify(last));
  return last;
}

for (const setting of settings) {
  test(`with ${setting.label} the window's sizes follow the page's zoom and each shape is centred`, async () => {
    const app = await App.launch(`window-zoom-${setting.zoom}x${setting.scale}`, {
      env: setting.env,
      screen: `${SCREEN.width}x${SCREEN.height}x24`,
    });
    try {
      await app.step("sign-in shape", async () => {
        await app.waitForText("the sign-in screen", "Sign in with Vantorel");
        const signIn = onScreen(setting, [420, 540]);
        await waitForShape(app, "sign-in", signIn, { min: signIn, max: signIn });
      });

      for (let run = 1; run <= RUNS; run++)
        await app.step(`normal shape, run ${run}`, async () => {
          await emitStatus(app, true);
          const normal = onScreen(setting, [1200, 780]);
          await waitForShape(app, `normal (run ${run})`, normal, { min: onScreen(setting, [900, 560]), max: null });
          // The page gets the room it has at no zoom, as far as the screen allows.
          const page = await app.driver.executeScript("return innerWidth");
          assert.equal(page, Math.round(normal[0] / setting.scale / setting.zoom));
          await emitStatus(app, false);
          await waitForShape(app, `sign-in (run ${run})`, onScreen(setting, [420, 540]));
        });

      await app.step("zoom", async () => {
        assert.deepEqual(await app.invoke("shell:window_zoom"), { ok: true, value: setting.zoom });
      });

      if (setting.restart)
        await app.step("a size of the user's", async () => {
          await emitStatus(app, true);
          await waitForShape(app, "normal", onScreen(setting, [1200, 780]));
          await app.invoke("shell:window_set_size", { width: 1400, height: 900 });
          await app.invoke("shell:window_center");
          await waitForShape(app, "the user's", onScreen(setting, [1400, 900]));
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
        await waitForShape(again, "sign-in", onScreen(setting, [420, 540]));
        const kept = await again.driver.executeScript("return JSON.parse(localStorage.getItem('vantorel-tavrick.app-window-size'))");
        assert.deepEqual(kept, { width: 1400, height: 900 });
        await emitStatus(again, true);
        await waitForShape(again, "the user's, again", onScreen(setting, [1400, 900]));
      });
    } finally {
      await again.close();
    }
  });
}
