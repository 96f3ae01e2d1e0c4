// The harness itself, against e2e/stand-in-driver: an answer of the driver cut mid-way, or never
// given, fails the launch within its limits by the step's name, after trying the launch again, and
// leaves no process behind; a launch whose first answer was cut is tried again and goes on; a
// driver that refuses a session, or a page that never comes, fails the launch at once. Also
// through the account sandbox, whose forwarders the answers cross. A click that ends the window
// goes on to its exit code whether or not the driver's answer to it comes. And with
// WebKitWebDriver, a window that ends while it starts, for which the driver itself would wait for
// good.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { App, scratchFolder } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const driver = path.join(here, "../stand-in-driver");
const scratch = scratchFolder("harness");

// Every process that carries `mark` in its environment.
function marked(mark) {
  return fs.readdirSync("/proc").filter((pid) => {
    try {
      return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/environ`, "utf8").includes(`TAVRICK_E2E_HARNESS_TEST=${mark}\0`);
    } catch {
      return false;
    }
  });
}

const cases = [
  // mode, through the sandbox, sessions asked for, what the failure says (none: the launch works)
  ["cut", false, 3, /the driver's session: e2e: the driver's answer to POST \/session: cut after \d+ bytes/],
  ["silent", false, 3, /the driver's session: e2e: the driver's answer to POST \/session: none within 2 s/],
  ["refuse", false, 1, /the driver's session: .*the stand-in makes no session/],
  ["blank", false, 1, /the page: e2e: the page and its bridge: not within 2 s/],
  ["cut-once", false, 2, null],
  ["cut", true, 3, /the driver's session: e2e: the driver's answer to POST \/session: cut after \d+ bytes/],
  ["cut-once", true, 2, null],
];

// A launch that fails tells what it was doing; it leaves no process of the launch.
function failedLaunch(error, failure) {
  assert.match(error.message, failure);
  for (const part of ["still running:", "the end of driver.log", "the end of the window's log", "the end of the sandbox's output"])
    assert.ok(error.message.includes(part), `the failure tells ${part}:\n${error.message}`);
  return true;
}

for (const [mode, account, sessions, failure] of cases) {
  // The runner's limit only catches a launch that would wait for good.
  test(`a driver that answers a new session "${mode}"${account ? " in the sandbox" : ""}`, { timeout: 240_000 }, async () => {
    const mark = randomUUID();
    const log = path.join(scratch, `${mark}.log`);
    Object.assign(process.env, { TAVRICK_E2E_STAND_IN: mode, TAVRICK_E2E_STAND_IN_LOG: log, TAVRICK_E2E_HARNESS_TEST: mark });
    const launch = App.launch(`harness-${mode}`, { account, driver, limits: { session: 2000, wait: 2000 } });
    if (failure) {
      await assert.rejects(launch, (error) => failedLaunch(error, failure));
    } else {
      const app = await launch;
      assert.equal(await app.driver.executeScript("return true"), true);
      await app.close();
    }
    assert.equal(fs.readFileSync(log, "utf8").split("\n").filter(Boolean).length, sessions, "sessions asked for");
    assert.deepEqual(marked(mark), [], "processes left");
  });
}

// A click that ends the window, whose answer the window's end loses (see e2e/stand-in-driver), or
// that ends nothing.
const endings = [
  // mode, what clickToEnd answers or how it fails
  ["ends-empty", 0],
  ["ends-cut", 0],
  ["ends-silent", 0],
  ["stays", /e2e: the window's end after the button Quit anyway: not within 2 s/],
];

for (const [mode, outcome] of endings) {
  test(`a click that ends the window, answered "${mode}"`, { timeout: 240_000 }, async () => {
    const mark = randomUUID();
    const log = path.join(scratch, `${mark}.log`);
    Object.assign(process.env, { TAVRICK_E2E_STAND_IN: mode, TAVRICK_E2E_STAND_IN_LOG: log, TAVRICK_E2E_HARNESS_TEST: mark });
    const app = await App.launch(`harness-${mode}`, { driver, limits: { wait: 2000 } });
    try {
      await assert.rejects(app.exitCode(), /exitCode\(\) with no step taken to end the window/);
      if (typeof outcome === "number") assert.equal(await app.clickToEnd("Quit anyway"), outcome);
      else await assert.rejects(app.clickToEnd("Quit anyway"), outcome);
    } finally {
      await app.close();
    }
    assert.deepEqual(marked(mark), [], "processes left");
  });
}

test("a window that ends while it starts fails the launch by its exit, after trying again", { timeout: 240_000 }, async () => {
  const mark = randomUUID();
  const bin = process.env.TAVRICK_BIN;
  Object.assign(process.env, { TAVRICK_BIN: "/bin/false", TAVRICK_E2E_HARNESS_TEST: mark });
  try {
    await assert.rejects(App.launch("harness-window-ends"), (error) =>
      failedLaunch(error, /failed 3 times; .*the driver's session: the window ended \(1\) before the driver gave a session/),
    );
  } finally {
    process.env.TAVRICK_BIN = bin;
  }
  assert.deepEqual(marked(mark), [], "processes left");
});

test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
