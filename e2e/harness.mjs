// Starts the real application for a test: a private X display (Xvfb), a private session bus, the
// WebKit WebDriver and `tavrick` itself with a temporary HOME and automation on; hands back a
// selenium session driving the window, plus helpers that speak the page's transport.
import { spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, Key, WebDriver } from "selenium-webdriver";
import { Executor, Response } from "selenium-webdriver/http/index.js";
import { forwarder } from "./forward.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifacts = path.join(here, "artifacts");

function executable() {
  const bin = process.env.TAVRICK_BIN;
  if (!bin || !fs.existsSync(bin)) throw new Error("TAVRICK_BIN must name the built tavrick executable");
  return bin;
}

// How long each step of the harness may take, in ms: generous, for a machine at load 16 on 8
// cores, and far below the runner's limit for a test (--test-timeout in e2e/run), so that a step
// that hangs fails by its own name and with what it saw. TAVRICK_E2E_LIMIT_SCALE stretches them
// all for a slower machine; App.launch's `limits` sets some for one launch.
export const limits = {
  xvfb: 60_000, // Xvfb names its display
  driver: 120_000, // the driver (or the sandbox and its account stand-in) answers
  session: 180_000, // the driver starts the window and hands back a session
  call: 180_000, // any other call to the driver, the window's socket or the account stand-in
  poll: 15_000, // one question of a wait for a server to come up, asked again after
  wait: 300_000, // a wait for the page, a file or a process (`waitFor`, the driver's `wait`)
  close: 60_000, // the driver ends its session; every process of the launch ends
};
const scale = Number(process.env.TAVRICK_E2E_LIMIT_SCALE || 1);
if (!(scale > 0)) throw new Error("TAVRICK_E2E_LIMIT_SCALE must be a positive number");
for (const key of Object.keys(limits)) limits[key] *= scale;

const seconds = (ms) => `${Math.round(ms / 100) / 10} s`;

// A step that passed its limit (`passed`), or an answer of the driver that was cut or never came.
// `retry` marks a fault that a second launch can cure, of the road to the driver or of a machine
// too slow for a while, not of the application.
export class HarnessError extends Error {
  constructor(message, { retry = false, passed = false } = {}) {
    super(message);
    this.name = "HarnessError";
    this.retry = retry;
    this.passed = passed;
  }
}

// Settles with `promise`, or rejects once `ms` have passed with what `failure` says.
function within(ms, promise, failure) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(failure()), Math.max(0, ms));
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Waits for `check` to hold, for `limit` ms at most, a check still running at the limit included.
// What is awaited (a text, or a function giving it) is said every minute, and at the limit with
// what `report` adds (the state of the launch).
async function until(what, check, { every = 50, limit = limits.wait, report = () => "" } = {}) {
  const started = Date.now();
  const name = () => (typeof what === "function" ? what() : what);
  const note = setInterval(
    () => console.error(`e2e: still waiting for ${name()} after ${Math.round((Date.now() - started) / 60_000)} min`),
    60_000,
  );
  const passed = () => new HarnessError(`e2e: ${name()}: not within ${seconds(limit)}${report()}`, { passed: true });
  try {
    for (;;) {
      const value = await within(started + limit - Date.now(), Promise.resolve().then(check), passed);
      if (value) return value;
      if (Date.now() - started >= limit) throw passed();
      await new Promise((r) => setTimeout(r, every));
    }
  } finally {
    clearInterval(note);
  }
}

// Speaks HTTP to the driver for selenium's Executor, a connection of its own for each call (no
// idle connection whose closing by the driver could meet a new request). Every call settles: an
// answer cut before its end, a connection refused or broken, or no whole answer within the limit
// rejects, naming the call; selenium's own client waits for good on an answer cut after its
// headers, as it listens for nothing but the answer's end.
class DriverClient {
  constructor(url, app) {
    this.url = new URL(url);
    this.app = app;
    this.open = new Map(); // each call under way: its request, its name and when it began
  }

  send(request) {
    const call = `${request.method} ${request.path}`;
    const limit = call === "POST /session" ? this.app.limits.session : this.app.limits.call;
    const body = request.method === "POST" || request.method === "PUT" ? JSON.stringify(request.data) : "";
    const headers = { Accept: "application/json; charset=utf-8" };
    request.headers?.forEach((value, name) => (headers[name] = value));
    Object.assign(headers, { "Content-Length": Buffer.byteLength(body) }, body && { "Content-Type": "application/json;charset=UTF-8" });
    return new Promise((resolve, reject) => {
      const req = http.request({ host: this.url.hostname, port: this.url.port, method: request.method, path: request.path, headers, agent: false });
      const settle = (outcome) => {
        if (!this.open.delete(req)) return;
        clearTimeout(timer);
        if (!(outcome instanceof Error)) return resolve(outcome);
        req.destroy();
        reject(outcome);
      };
      const fail = (why) =>
        this.open.has(req) && settle(new HarnessError(`e2e: the driver's answer to ${call}: ${why}${this.app.report()}`, { retry: true }));
      this.open.set(req, { call, started: Date.now(), settle });
      const timer = setTimeout(() => fail(`none within ${seconds(limit)}`), limit);
      req.on("error", (error) => fail(`${error.code ?? ""} ${error.message}`));
      let answered = false;
      req.on("response", (res) => {
        answered = true;
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () =>
          settle(new Response(res.statusCode, res.headers, Buffer.concat(chunks).toString("utf8").replace(/\0/g, ""))),
        );
        // After its end an answer closes too, by then settled.
        res.on("close", () => fail(`cut after ${chunks.reduce((n, c) => n + c.length, 0)} bytes of its body`));
      });
      req.on("close", () => answered || fail("the connection closed before an answer"));
      req.end(body);
    });
  }

  // Ends the calls still under way: their launch is over.
  end() {
    for (const { settle } of this.open.values()) settle(new HarnessError("e2e: the launch was closed"));
  }
}

// The session of a launch: a wait given no limit has the launch's.
class Driver extends WebDriver {
  wait(condition, timeout, message, pollTimeout) {
    return super.wait(condition, timeout || this.limit || limits.wait, message ?? "e2e: the driver's wait", pollTimeout);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const launchMark = "TAVRICK_E2E_LAUNCH";

// An X server on a display nobody holds. Xvfb picks the number itself under its own lock (and
// clears the locks of servers that are gone), and names it on -displayfd once it listens: a
// display seen only by its socket may be another run's server that took the number first. It
// keeps its state when its last client leaves (-noreset): keys bound before the window starts.
// Answers the child at once and the display once named; the child carries the launch's `mark`.
function startXvfb(mark, screen = "1600x1000x24") {
  const child = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"], {
    env: { ...process.env, [launchMark]: mark },
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  running.add(child);
  const display = new Promise((resolve, reject) => {
    let said = "";
    child.stdio[3].on("data", (chunk) => {
      said += chunk;
      if (said.includes("\n")) resolve(`:${said.trim()}`);
    });
    child.on("error", reject);
    child.on("exit", (code, signal) => reject(new Error(`Xvfb ended (${signal ?? code}) before naming its display`)));
  });
  return { child, display };
}

// Puts each character of `text` beyond ASCII on a key of its own, before the window starts.
// xdotool types a character the keymap lacks by mapping it to a spare key just for that key press
// and back; the window, told of each new mapping while the key is on its way, may read the key by
// another mapping: the character is lost, or comes out as another.
function bindKeys(display, text, limit) {
  const xmodmap = (...args) => {
    const run = spawnSync("xmodmap", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8", timeout: limit });
    if (run.status !== 0) throw new HarnessError(`e2e: xmodmap ${args.join(" ")}: ${run.error?.message ?? run.stderr}`);
    return run.stdout;
  };
  const wanted = [...new Set([...text].map((c) => c.codePointAt(0)).filter((c) => c > 0x7e))];
  // The lowest key code is no key.
  const free = [...xmodmap("-pke").matchAll(/^keycode +(\d+) =[ \t]*$/gm)].map((m) => Number(m[1])).slice(1);
  if (wanted.length > free.length) throw new HarnessError(`e2e: ${wanted.length} characters to bind and ${free.length} free keys`);
  if (wanted.length)
    xmodmap(...wanted.flatMap((c, i) => ["-e", `keycode ${free[i]} = U${c.toString(16).toUpperCase().padStart(4, "0")}`]));
}

// The environment of a program on the launch's display: the test HOME, none of the running
// session's folders or bus, and the launch's mark, by which close() finds every process it started.
function desktopEnv(app) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) if (key.startsWith("XDG_") || key === "DBUS_SESSION_BUS_ADDRESS") delete env[key];
  return Object.assign(env, { HOME: app.home, DISPLAY: app.xvfb.display, [launchMark]: app.mark });
}

// A program of the desktop beside the window (the window manager, the XSETTINGS daemon), on the
// launch's display with the test HOME; it carries the launch's mark, so that close() ends it with
// the rest. Its output goes to `logName` in the test HOME.
function startOnDesktop(app, command, args, logName) {
  const env = desktopEnv(app);
  const out = fs.openSync(path.join(app.home, logName), "a");
  const child = spawn(command, args, { env, stdio: ["ignore", out, out], detached: true });
  fs.closeSync(out);
  running.add(child);
  child.on("exit", (code, signal) => (child.ended = `${command} ended (${signal ?? code})`));
  return child;
}

// A value of the root window's `property` as xprop tells it, "" while it is not set.
function rootProperty(display, property, limit) {
  const run = spawnSync("xprop", ["-display", display, "-root", property], { encoding: "utf8", timeout: limit });
  return run.status === 0 && !run.stdout.includes("not found") ? run.stdout.trim() : "";
}

// The settings file of xsettingsd: one "name value" line each, strings quoted.
function xsettingsText(values) {
  return Object.entries(values)
    .map(([name, value]) => `${name} ${typeof value === "string" ? JSON.stringify(value) : value}\n`)
    .join("");
}

// Every process of a launch: they all carry its mark in their environment, also those that left
// the driver's process group (the core starts the workspace tool and the terminals in sessions of
// their own) and those whose parent has ended. A zombie's environment reads empty: it is gone.
function processesMarked(mark) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, "utf8").includes(`${launchMark}=${mark}\0`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

// "pid state command line" of a process, for a report.
function describeProcess(pid) {
  try {
    const state = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[0];
    const command = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ").trim();
    return `${pid} ${state} ${command.length > 160 ? `${command.slice(0, 160)}…` : command}`;
  } catch {
    return `${pid} (gone)`;
  }
}

// The end of a log, for a report.
function tail(file, lines = 30) {
  try {
    const text = fs.readFileSync(file, "utf8");
    const end = text.split("\n").slice(-lines - 1).join("\n").slice(-4000);
    return end.trim() === "" ? "(empty)" : end;
  } catch {
    return "(none)";
  }
}

function killTree(child) {
  if (child && child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      child.kill("SIGKILL");
    }
  }
}

// Whatever a run started is ended with it, also when the runner itself is stopped.
const running = new Set();
const endAll = () => {
  for (const child of running) killTree(child);
};
process.on("exit", endAll);
for (const signal of ["SIGINT", "SIGTERM"])
  process.on(signal, () => {
    endAll();
    process.exit(130);
  });

// Forwards a local TCP port to a Unix socket; answers the server once it listens.
function forwardTo(socket, note) {
  return new Promise((resolve, reject) => {
    const server = forwarder({ path: socket }, note);
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// How a test that signs in for real gets a loopback of its own: a network namespace, made by an
// unprivileged user as its own root. Where the machine allows none (some containers), the sandbox
// shares the machine's loopback, and sign-ins of parallel runs may meet on the callback port.
const namespaceArgs = process.getuid() === 0 ? ["--net"] : ["--map-root-user", "--net"];
let privateNetwork;
function privateNetworkWorks() {
  if (privateNetwork === undefined) {
    privateNetwork =
      spawnSync("unshare", [...namespaceArgs, "--", "sh", "-c", "ip link set lo up"], { timeout: limits.call }).status === 0;
    if (!privateNetwork) console.error("e2e: no private network namespace here; the sign-in shares the machine's loopback");
  }
  return privateNetwork;
}

// A scratch folder of one test file, removed when the file's process ends, however its tests went:
// a big repository left behind by each run would fill the disk of a machine that runs them often.
const scratchFolders = new Set();
export function scratchFolder(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `tavrick-${name}-e2e-`));
  if (!scratchFolders.size)
    process.once("exit", () => {
      for (const f of scratchFolders) {
        try {
          fs.rmSync(f, { recursive: true, force: true, maxRetries: 3 });
        } catch (error) {
          console.error(`scratch folder ${f} not removed: ${error.message}`);
        }
      }
    });
  scratchFolders.add(folder);
  return folder;
}

// How a test gets a support folder that runs out: a tmpfs of its own size over it, in a mount
// namespace of the window's own (made by an unprivileged user as its own root). Answers why not
// where the machine refuses it.
const mountArgs = process.getuid() === 0 ? ["--mount"] : ["--map-root-user", "--mount"];
let mountRefused;
export function smallDiskRefused() {
  if (mountRefused === undefined) {
    const probe = spawnSync("unshare", [...mountArgs, "--", "sh", "-c", `mount -t tmpfs -o size=1m tmpfs ${os.tmpdir()}`], {
      encoding: "utf8",
      timeout: limits.call,
    });
    mountRefused = probe.status === 0 ? "" : `unshare ${mountArgs.join(" ")} with a tmpfs is refused here: ${probe.stderr.trim()}`;
  }
  return mountRefused;
}

// The desktop's web browser of the test HOME: e2e/stand-in-browser, for http and https.
function registerStandInBrowser(home) {
  const apps = path.join(home, ".local/share/applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "tavrick-test-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n" +
      `Exec="${path.join(here, "stand-in-browser")}" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  fs.mkdirSync(path.join(home, ".config"), { recursive: true });
  fs.writeFileSync(
    path.join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=tavrick-test-browser.desktop\n" +
      "x-scheme-handler/https=tavrick-test-browser.desktop\n",
  );
}

// The account stand-in of a sandboxed launch, seen from the test.
class AccountService {
  constructor(url, inside, browserLog, limit) {
    this.url = url; // reachable from the test
    this.inside = inside; // the address the application uses
    this.browserLog = browserLog;
    this.limit = limit;
  }

  async control(what, body, limit = this.limit) {
    const response = await fetch(`${this.url}/_control/${what}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(limit),
    });
    if (!response.ok) {
      await response.arrayBuffer();
      throw new Error(`/_control/${what} answered ${response.status}`);
    }
    return response.json();
  }

  // The stand-in's request log (GET /_control/log).
  log() {
    return this.control("log");
  }

  // The board tool calls in the log: [{name, arguments}].
  async toolCalls() {
    return (await this.log())
      .filter((e) => e.rpc === "tools/call")
      .map((e) => JSON.parse(e.body).params ?? {});
  }

  // Every address the application opened in the browser.
  opened() {
    return fs.existsSync(this.browserLog) ? fs.readFileSync(this.browserLog, "utf8").split("\n").filter(Boolean) : [];
  }
}

// A process's parent from /proc; 0 once it is gone.
function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

// The web process of the window: the WebKitWebProcess among the application's descendants.
export function webProcess(root) {
  const children = (pid) => {
    try {
      return fs
        .readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8")
        .trim()
        .split(/\s+/)
        .filter(Boolean)
        .map(Number);
    } catch {
      return [];
    }
  };
  // A child that ended since its parent listed it (a git call of the core) is not it.
  const comm = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8");
    } catch {
      return "";
    }
  };
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (pid !== root && comm(pid).startsWith("WebKitWebProces")) return pid;
    queue.push(...children(pid));
  }
  throw new Error("no web process under the application");
}

// A process's resident memory in MiB, from /proc.
export function residentMib(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
  return line ? Number(line[1]) / 1024 : 0;
}

// A process's CPU time (user and system) in seconds, from /proc.
export function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Until the process has used under a tenth of a core over half a second, a minute at most; the
// seconds it took.
export async function quietDown(pid) {
  const start = performance.now();
  for (;;) {
    const before = cpuSeconds(pid);
    await new Promise((r) => setTimeout(r, 500));
    if (cpuSeconds(pid) - before < 0.05 || performance.now() - start > 60000) return (performance.now() - start) / 1000;
  }
}

// How many times a launch is tried for a fault a second launch can cure: an answer of the driver
// cut or missing, a session it could not create, a window that ended while it started, a process
// slower to come up than its limit.
const launchAttempts = 3;

// The page's enabled button whose text is the script's first argument, or undefined.
const enabledButton = "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled)";

export class App {
  // `home` reuses the HOME of an earlier launch (closed with keepHome). `account` runs the window
  // against the account stand-in (app.account), with an unlocked keyring in the test HOME and
  // e2e/stand-in-browser as the desktop's browser, in a network namespace of its own where the
  // machine allows one: `signIn` then signs in for real. `browser` ({binary, args}) starts another
  // WebKitGTK browser in the same conditions instead, for a reference figure; its page is not
  // waited for. `keys` (a text) puts its characters beyond ASCII on keys of their own before the
  // window starts, for typing them through X (xdotool). `limits` sets some of the harness's limits
  // (see `limits`) for this launch; `driver` runs another program in place of WebKitWebDriver,
  // for the harness's own tests. `supportDisk` (a tmpfs size such as "4m") puts the support folder
  // on a file system of that size (see smallDiskRefused); `onSupportDisk` then reaches into it.
  // `env` adds to the window's environment (GDK_SCALE, GDK_DPI_SCALE, …); `screen` is the Xvfb
  // screen ("2560x1600x24"; 1600x1000x24 without it). `windowManager` runs openbox on the display
  // before the window starts, so that the window has a frame and the work area is the manager's.
  // `xsettings` ({"Xft/DPI": 98304, …}) runs an XSETTINGS daemon (xsettingsd) with those settings
  // before the window starts; `setXsettings` changes them while it runs.
  static async launch(
    name = "app",
    {
      home,
      account = false,
      browser,
      keys = "",
      limits: own = {},
      driver,
      supportDisk,
      env = {},
      screen,
      windowManager = false,
      xsettings,
    } = {},
  ) {
    for (let attempt = 1; ; attempt++) {
      const app = new App();
      app.name = name;
      app.limits = { ...limits, ...own };
      app.home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-e2e-"));
      app.exitFile = path.join(app.home, "exit-code");
      app.mark = randomUUID();
      app.notes = [];
      fs.rmSync(app.exitFile, { force: true });
      try {
        await app.start({ account, browser, keys, driver, supportDisk, env, screen, windowManager, xsettings });
        return app;
      } catch (error) {
        app.keepLogs(`${name}-launch-${attempt}`);
        // What was started would keep the test's process alive: the test would hang, not fail.
        try {
          await app.close({ keepHome: home !== undefined });
        } catch (closing) {
          throw new HarnessError(`${error.message}\n\nand then: ${closing.message}`);
        }
        if (!error.retry) throw error;
        if (attempt === launchAttempts)
          throw new HarnessError(`e2e: the launch of ${name} failed ${attempt} times; the last time: ${error.message}`);
        console.error(`${error.message}\ne2e: the launch of ${name} failed (attempt ${attempt}); trying again`);
      }
    }
  }

  // Runs one step of the launch: its failure names the step and tells the launch's state. In a
  // step that only waits for a process to come up (`slow`), the limit passed is a slow machine's.
  async launchStep(step, work, { slow = false } = {}) {
    try {
      return await work();
    } catch (error) {
      const retry = error.retry || error.name === "SessionNotCreatedError" || (slow && error.passed);
      throw new HarnessError(
        `e2e: launching ${this.name}, ${step}: ${error.message}${error instanceof HarnessError ? "" : this.report()}`,
        { retry },
      );
    }
  }

  // Xvfb, the driver (in its sandbox with `account`) and the window on its page.
  async start({ account, browser, keys, driver, supportDisk, env: extra = {}, screen, windowManager, xsettings }) {
    const app = this;
    const xvfb = startXvfb(app.mark, screen);
    app.xvfb = { child: xvfb.child };
    app.xvfb.display = await app.launchStep(
      "Xvfb",
      () => within(app.limits.xvfb, xvfb.display, () => new HarnessError(`no display named within ${seconds(app.limits.xvfb)}`, { passed: true })),
      { slow: true },
    );
    if (keys) await app.launchStep("binding keys", () => bindKeys(app.xvfb.display, keys, app.limits.call));
    if (windowManager) await app.launchStep("the window manager", () => app.startWindowManager(), { slow: true });
    if (xsettings) await app.launchStep("the XSETTINGS daemon", () => app.startXsettings(xsettings), { slow: true });
    const port = await freePort();
    const env = desktopEnv(app);
    Object.assign(env, {
      TAVRICK_AUTOMATION: "1",
      TAVRICK_BIN: executable(),
      TAVRICK_EXIT_FILE: app.exitFile,
      TAVRICK_E2E_DRIVER: driver ?? "WebKitWebDriver",
      // Xvfb has no GPU: Mesa's software renderer draws the page.
      LIBGL_ALWAYS_SOFTWARE: "1",
      NO_AT_BRIDGE: "1",
    }, extra);
    if (supportDisk)
      Object.assign(env, {
        TAVRICK_E2E_TMPFS: supportDisk,
        TAVRICK_E2E_TMPFS_DIR: app.supportFolder,
        TAVRICK_E2E_UNSHARE: mountArgs.join(" "),
      });
    const log = fs.openSync(path.join(app.home, "driver.log"), "a");
    let url = `http://127.0.0.1:${port}`;
    if (account) {
      url = await app.launchStep("the sandbox", () => app.startSandbox(env, log), { slow: true });
    } else {
      app.driverProcess = spawn("dbus-run-session", ["--", env.TAVRICK_E2E_DRIVER, `--port=${port}`], {
        env,
        stdio: ["ignore", log, log],
        detached: true,
      });
      running.add(app.driverProcess);
      app.watchDriverProcess("the driver");
    }
    fs.closeSync(log);
    await app.launchStep("the driver", () =>
      app.until(
        "the driver to answer",
        async () => {
          app.driverEnded();
          try {
            const answer = await fetch(`${url}/status`, { signal: AbortSignal.timeout(app.limits.poll) });
            await answer.arrayBuffer();
            return answer.ok;
          } catch {
            return false;
          }
        },
        { limit: app.limits.driver },
      ),
      { slow: true },
    );
    const caps = new Capabilities();
    caps.set("webkitgtk:browserOptions", browser ?? { binary: path.join(here, "tavrick-under-test"), args: [] });
    app.client = new DriverClient(url, app);
    app.driver = await app.launchStep("the driver's session", async () => {
      const driver = Driver.createSession(new Executor(app.client), caps);
      // WebKitWebDriver never answers when the window ends before it connects: the end is watched.
      let watch;
      const ended = new Promise((_, reject) => {
        watch = setInterval(() => {
          const code = app.exitWritten();
          if (code === "") return;
          reject(new HarnessError(`the window ended (${code}) before the driver gave a session${app.report()}`, { retry: true }));
        }, 100);
      });
      try {
        await Promise.race([driver.getSession(), ended]);
      } finally {
        clearInterval(watch);
      }
      return driver;
    });
    app.driver.limit = app.limits.wait;
    // A script (a command through the bridge) and a page load are bounded by the limit of a call
    // to the driver alone.
    await app.launchStep("the driver's timeouts", () => app.driver.manage().setTimeouts({ script: null, pageLoad: 3_600_000 }));
    if (!browser) await app.launchStep("the page", () => app.waitForPage());
  }

  // openbox, waited for until it manages the screen: it has named itself on the root window and
  // set the work area there, which GTK reads when the window starts.
  async startWindowManager() {
    const wm = startOnDesktop(this, "openbox", ["--sm-disable"], "openbox.log");
    this.desktopProcesses = [...(this.desktopProcesses ?? []), wm];
    const display = this.xvfb.display;
    await this.until(
      "openbox to manage the screen",
      () => {
        if (wm.ended) throw new HarnessError(`e2e: ${wm.ended}: ${tail(path.join(this.home, "openbox.log"))}`);
        return (
          rootProperty(display, "_NET_SUPPORTING_WM_CHECK", this.limits.poll).includes("window id") &&
          rootProperty(display, "_NET_WORKAREA", this.limits.poll) !== ""
        );
      },
      { limit: this.limits.driver },
    );
  }

  get xsettingsFile() {
    return path.join(this.home, "xsettingsd.conf");
  }

  get xsettingsLog() {
    return path.join(this.home, "xsettingsd.log");
  }

  // xsettingsd with `values`, waited for until it owns the screen's settings selection.
  async startXsettings(values) {
    fs.writeFileSync(this.xsettingsFile, xsettingsText(values));
    const daemon = startOnDesktop(this, "xsettingsd", ["-c", this.xsettingsFile], "xsettingsd.log");
    this.xsettingsd = daemon;
    this.desktopProcesses = [...(this.desktopProcesses ?? []), daemon];
    await this.until(
      "xsettingsd to own the settings",
      () => {
        if (daemon.ended) throw new HarnessError(`e2e: ${daemon.ended}: ${tail(this.xsettingsLog)}`);
        return tail(this.xsettingsLog).includes("Took ownership of selection");
      },
      { limit: this.limits.driver },
    );
  }

  // Changes the XSETTINGS of the display while the window runs (a launch with `xsettings`): the
  // daemon reads its file again on SIGHUP and tells every client. Answers once it has read them;
  // what the window makes of them is for the test to wait for.
  async setXsettings(values) {
    if (!this.xsettingsd) throw new HarnessError("e2e: setXsettings needs a launch with `xsettings`");
    const reloads = () => (fs.readFileSync(this.xsettingsLog, "utf8").match(/^xsettingsd: Loaded /gm) ?? []).length;
    const before = reloads();
    fs.writeFileSync(this.xsettingsFile, xsettingsText(values));
    this.xsettingsd.kill("SIGHUP");
    await this.until("xsettingsd to read the new settings", () => {
      if (this.xsettingsd.ended) throw new HarnessError(`e2e: ${this.xsettingsd.ended}: ${tail(this.xsettingsLog)}`);
      return reloads() > before;
    });
  }

  // Notes when the driver's process (or the sandbox) ends; `driverEnded` then fails the wait.
  watchDriverProcess(what) {
    this.driverProcess.on("exit", (code, signal) => (this.driverExit = `${what} ended (${signal ?? code})`));
  }

  driverEnded() {
    if (this.driverExit) throw new HarnessError(`e2e: ${this.driverExit}${this.report()}`);
  }

  // Starts e2e/accountSandbox.mjs, in a network namespace of its own where the machine allows one;
  // answers the driver's address. The driver in it writes to `log`, the sandbox itself and the
  // account stand-in to sandbox.log.
  async startSandbox(env, log) {
    const sockets = path.join(this.home, ".sandbox");
    fs.mkdirSync(sockets, { recursive: true });
    registerStandInBrowser(this.home);
    // In a namespace of its own nothing else listens: any ports do.
    const isolated = privateNetworkWorks();
    const ports = isolated ? { driver: 4444, service: 8765 } : { driver: await freePort(), service: await freePort() };
    const inside = `http://127.0.0.1:${ports.service}`;
    const browserLog = path.join(this.home, "browser.log");
    Object.assign(env, { TAVRICK_ACCOUNT_SERVICE: inside, TAVRICK_TEST_BROWSER_LOG: browserLog });
    const sandbox = [path.join(here, "accountSandbox.mjs"), sockets, String(ports.driver), String(ports.service)];
    const [command, args] = isolated
      ? ["unshare", [...namespaceArgs, "--", "sh", "-c", 'ip link set lo up && exec node "$@"', "sandbox", ...sandbox]]
      : ["node", sandbox];
    const output = fs.openSync(this.sandboxLog, "a");
    this.driverProcess = spawn(command, args, { env, stdio: ["ignore", output, output, log], detached: true });
    fs.closeSync(output);
    running.add(this.driverProcess);
    this.watchDriverProcess("the sandbox");
    const socket = (port) => path.join(sockets, `${port}.sock`);
    await this.until(
      "the sandbox's sockets",
      () => {
        this.driverEnded();
        return fs.existsSync(socket(ports.driver)) && fs.existsSync(socket(ports.service));
      },
      { limit: this.limits.driver },
    );
    const note = (port) => (what) => this.notes.push(`the forwarder to ${port}: ${what}`);
    this.forwarders = [
      await forwardTo(socket(ports.driver), note("the driver")),
      await forwardTo(socket(ports.service), note("the account stand-in")),
    ];
    const [driver, service] = this.forwarders.map((f) => `http://127.0.0.1:${f.address().port}`);
    this.account = new AccountService(service, inside, browserLog, this.limits.call);
    await this.until(
      "the account stand-in",
      async () => {
        this.driverEnded();
        try {
          await this.account.control("log", undefined, this.limits.poll);
          return true;
        } catch {
          return false;
        }
      },
      { limit: this.limits.driver },
    );
    return driver;
  }

  get sandboxLog() {
    return path.join(this.home, "sandbox.log");
  }

  // What a launch is doing, for a limit passed or an answer cut: its processes still running, its
  // calls to the driver under way, what the forwarders saw fail, and the ends of its logs.
  report() {
    const now = Date.now();
    const processes = processesMarked(this.mark).map(describeProcess);
    const calls = [...(this.client?.open.values() ?? [])].map((c) => `${c.call} for ${seconds(now - c.started)}`);
    const list = (items) => (items.length ? items.map((i) => `\n  ${i}`).join("") : " none");
    return [
      `\nstill running:${list(processes)}`,
      `driver calls under way:${list(calls)}`,
      ...(this.notes?.length ? [`forwarders:${list(this.notes)}`] : []),
      ...[
        ["driver.log", path.join(this.home, "driver.log")],
        ["the window's log", this.logFile],
        ["the sandbox's output", this.sandboxLog],
      ].map(([what, file]) => `--- the end of ${what} ---\n${tail(file)}`),
    ].join("\n");
  }

  // `until` with this launch's limit, telling its state when that passes.
  until(what, check, { limit = this.limits.wait, every } = {}) {
    return until(what, check, { limit, every, report: () => this.report() });
  }

  async waitForPage() {
    await this.until("the page and its bridge", async () => {
      try {
        return await this.driver.executeScript("return document.readyState === 'complete' && !!window.__TAVRICK__");
      } catch {
        return false;
      }
    });
  }

  // The page before a reload may give the window its sign-in shape after the new page gave it the
  // normal one: called once the new page is drawn, this gives it the normal size again.
  async normalWindow(size = { width: 1200, height: 780 }) {
    await this.invoke("shell:window_set_resizable", { value: true });
    await this.invoke("shell:window_set_min_size", { width: null, height: null });
    await this.invoke("shell:window_set_size", size);
    await this.until("the window's normal size", async () => (await this.invoke("shell:window_inner_size")).value?.width === size.width);
  }

  // The page anew, signed in as the account service says, on the first workspace of the projects
  // added: Ctrl+1 is pressed again until the sidebar has loaded its first row.
  async openFirstWorkspace() {
    await this.answer("vantorel_status", { url: "https://vantorel.test", registered: true, connected: true });
    await this.reload();
    await this.normalWindow();
    await this.waitFor("the workspace", async () => {
      if (await this.driver.executeScript("return !!document.querySelector('[data-workspace-id]')")) return true;
      await this.driver.actions().keyDown(Key.CONTROL).sendKeys("1").keyUp(Key.CONTROL).perform();
      await new Promise((r) => setTimeout(r, 300));
      return false;
    });
  }

  // Loads the page anew (start-up again, with canned answers in place) and waits for it to be drawn.
  // The reload waits for the script to return: a script still running at unload fails.
  async reload() {
    await this.driver.executeScript("window.__oldPage = true; setTimeout(() => location.reload())");
    await this.until("the new page", async () => {
      try {
        return await this.driver.executeScript(
          "return document.readyState === 'complete' && !!window.__TAVRICK__ && !window.__oldPage && !!document.querySelector('[data-page]')",
        );
      } catch {
        return false;
      }
    });
  }

  // Calls a command through the page's bridge; answers {ok, value} as the page sees it.
  invoke(cmd, args = {}, via = "invoke") {
    return this.driver.executeAsyncScript(
      `const [cmd, args, via, done] = arguments;
       const call = via === "postMessage"
         ? window.webkit.messageHandlers.ipc.postMessage({ cmd, args })
         : window.__TAVRICK__.invoke(cmd, args);
       call.then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
      cmd,
      args,
      via,
    );
  }

  // Waits for `text` in the page's visible text; while it waits, each minute's note shows the
  // text's end.
  waitForText(what, text) {
    let last = "";
    const read = () => this.driver.executeScript("return document.body.innerText");
    return this.until(
      () => `${what} (the text so far ends: ${JSON.stringify(last.slice(-300))})`,
      async () => (last = await read()).includes(text),
    );
  }

  // Waits for an enabled button whose text is `label` and clicks it.
  // A button that ends the window goes by `clickToEnd`.
  async clickButton(label) {
    await this.until(`the button ${label}`, () => this.driver.executeScript(`const b = ${enabledButton}; if (b) b.click(); return !!b`, label));
  }

  // Waits for the entry `text` of an open menu of the page and clicks it.
  async menuItem(text) {
    const item = await this.until(`the menu entry ${text}`, async () =>
      (await this.driver.findElements(By.xpath(`//*[@role='menuitem'][normalize-space(.)='${text}']`)))[0],
    );
    await item.click();
  }

  // A command that must succeed: answers its value, or fails the test with the command's error.
  async invokeOk(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.value)}`);
    return r.value;
  }

  // The core answers the next `times` calls of `cmd` with `result` in place of running it.
  answer(cmd, result, times = 1000) {
    return this.invoke("shell:test_answer", { cmd, result, times });
  }

  // Starts recording an event in the page; `events(name)` reads what arrived.
  async record(name) {
    await this.driver.executeScript(
      `const name = arguments[0];
       window.__recorded = window.__recorded || {};
       window.__recorded[name] = [];
       window.__TAVRICK__.listen(name, (payload) => window.__recorded[name].push(payload));`,
      name,
    );
  }

  events(name) {
    return this.driver.executeScript("return (window.__recorded || {})[arguments[0]] || []", name);
  }

  // Waits for `check` to hold; `options.limit` (ms) in place of the launch's limit for a wait.
  waitFor(what, check, options) {
    return this.until(what, check, options);
  }

  // The tavrick process: the child of the wrapper that WebKitWebDriver started. A child it is
  // starting shows the same executable and environment until its exec, and once the pids have
  // wrapped it may come first in /proc: the one meant is the match with no match above it.
  async pid() {
    return this.until("the tavrick process", () => {
      const bin = fs.realpathSync(executable());
      const matches = new Map(); // pid -> parent pid
      for (const entry of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8");
          if (fs.readlinkSync(`/proc/${entry}/exe`) !== bin || !environ.includes(`TAVRICK_EXIT_FILE=${this.exitFile}\0`)) continue;
          matches.set(Number(entry), parentOf(entry));
        } catch {
          // gone, or not ours
        }
      }
      const underAnother = (pid) => {
        for (let p = matches.get(pid); p > 1; p = parentOf(p)) if (matches.has(p)) return true;
        return false;
      };
      return [...matches.keys()].find((pid) => !underAnother(pid)) ?? 0;
    });
  }

  // Environment of the running tavrick (its bus and display), for a second launch.
  async environment() {
    const raw = fs.readFileSync(`/proc/${await this.pid()}/environ`, "utf8");
    return Object.fromEntries(
      raw
        .split("\0")
        .filter(Boolean)
        .map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]),
    );
  }

  // The exit code the window's wrapper wrote, "" while it runs.
  exitWritten() {
    return fs.existsSync(this.exitFile) ? fs.readFileSync(this.exitFile, "utf8").trim() : "";
  }

  // How many times the executable has started in this launch's HOME, by its log.
  starts() {
    const log = fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, "utf8") : "";
    return log.match(/Vantorel Tavrick \S+ started$/gm)?.length ?? 0;
  }

  // The one road for a step that ends the window (a quit, "Quit anyway", a close of the last
  // window, a signal) or with `restart` starts it anew ("Restart anyway", the update's restart):
  // `act` takes the step (a driver call, real X input, a signal). The window may end before the
  // driver has answered that step, and its answer is then lost (an error with no message, a
  // connection closed, no answer at all): the step is not awaited, its failure is set aside, and the
  // end alone is the judge. Answers the exit code; with `restart`, nothing, once the executable has
  // started anew in its place. The step's failure is told only when the end does not come.
  async endBy(what, act, { restart = false } = {}) {
    const before = this.starts();
    this.ending = what;
    let failure;
    Promise.resolve()
      .then(act)
      .catch((error) => (failure = error));
    const told = (end) => `${end} after ${what}${failure ? ` (which failed: ${failure.message || failure.name})` : ""}`;
    if (!restart) {
      await this.until(() => told("the window's end"), () => this.exitWritten() !== "");
      return Number(this.exitWritten());
    }
    await this.until(
      () => told("the start anew"),
      () => {
        const code = this.exitWritten();
        if (code !== "") throw new HarnessError(`e2e: ${told(`the window ended (${code}) in place of the start anew`)}${this.report()}`);
        return this.starts() > before;
      },
    );
  }

  // Waits for the enabled button `label` and clicks it to end the window: `endBy` with the click
  // (options as there), answering what that answers.
  async clickToEnd(label, options) {
    await this.until(`the button ${label}`, () => this.driver.executeScript(`return !!${enabledButton}`, label));
    return this.endBy(
      `the button ${label}`,
      () =>
        this.driver.executeScript(`const b = ${enabledButton}; if (!b) throw new Error("no button"); setTimeout(() => b.click())`, label),
      options,
    );
  }

  // The exit code of a window that a step of `endBy` ended.
  async exitCode() {
    if (!this.ending)
      throw new HarnessError(
        "e2e: exitCode() with no step taken to end the window: end it by app.endBy or app.clickToEnd, whose answer cannot be lost",
      );
    await this.until("tavrick to exit", () => this.exitWritten() !== "");
    return Number(this.exitWritten());
  }

  // Two animation frames of the page: what a change asked for has been laid out and drawn.
  frames() {
    return this.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  }

  // The app's theme set to "light" or "dark", answered once the page has restyled and drawn it.
  async setTheme(theme) {
    await this.invokeOk("settings_set", { key: "app_theme", value: theme });
    await this.waitFor(`the ${theme} appearance`, async () =>
      (await this.driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches")) === (theme === "dark"),
    );
    await this.frames();
  }

  async screenshot(label) {
    try {
      fs.mkdirSync(artifacts, { recursive: true });
      const png = await this.driver.takeScreenshot();
      const file = path.join(artifacts, `${label.replace(/[^a-z0-9-]+/gi, "_")}.png`);
      fs.writeFileSync(file, png, "base64");
      return file;
    } catch {
      return null;
    }
  }

  // Runs a test body; on failure keeps a screenshot and the logs in e2e/artifacts/.
  async step(label, body) {
    try {
      await body();
    } catch (error) {
      await this.screenshot(`${this.name}-${label}`);
      this.keepLogs(`${this.name}-${label}`);
      throw error;
    }
  }

  // One request line on the application's socket, as the MCP server relays a tool call; answers
  // the answer line.
  socketRequest(line) {
    const root = path.join(this.home, ".local/share");
    const folder = fs.readdirSync(root).find((d) => fs.existsSync(path.join(root, d, "kestrin.sock")));
    if (!folder) throw new Error("the application's socket is missing");
    return new Promise((resolve, reject) => {
      let answer = "";
      const c = net.createConnection(path.join(root, folder, "kestrin.sock"), () => c.write(`${JSON.stringify(line)}\n`));
      let done = false;
      const settle = (outcome) => {
        done = true;
        clearTimeout(timer);
        if (outcome instanceof Error) {
          c.destroy();
          reject(outcome);
        } else {
          c.end();
          resolve(outcome);
        }
      };
      const fail = (why) => new HarnessError(`e2e: the application's socket, asked ${line.method ?? "a line"}: ${why}${this.report()}`);
      const timer = setTimeout(() => settle(fail(`no answer within ${seconds(this.limits.call)}`)), this.limits.call);
      c.setEncoding("utf8");
      c.on("data", (chunk) => {
        answer += chunk;
        if (!done && answer.includes("\n")) settle(JSON.parse(answer.slice(0, answer.indexOf("\n"))));
      });
      c.on("error", (error) => done || settle(error));
      c.on("close", () => done || settle(fail(`closed after ${JSON.stringify(answer)}`)));
    });
  }

  keepLogs(label) {
    fs.mkdirSync(artifacts, { recursive: true });
    for (const [file, kept] of [
      [path.join(this.home, "driver.log"), "driver.log"],
      [this.sandboxLog, "sandbox.log"],
    ]) {
      try {
        fs.copyFileSync(file, path.join(artifacts, `${label.replace(/[^a-z0-9-]+/gi, "_")}.${kept}`));
      } catch {
        // nothing to keep
      }
    }
  }

  get supportFolder() {
    return path.join(this.home, ".local/share/Vantorel Tavrick");
  }

  // A path in the support folder as the window sees it, also when it is on a disk of its own.
  async onSupportDisk(name) {
    return path.join(`/proc/${await this.pid()}/root`, this.supportFolder, name);
  }

  get logFile() {
    return path.join(this.home, ".local/state/com.vantorel.tavrick.agent.desktop/tavrick.log");
  }

  async close({ keepHome = false } = {}) {
    try {
      if (this.driver) await within(this.limits.close, this.driver.quit(), () => new HarnessError("no end of the session"));
    } catch {
      // the application may already have ended
    }
    this.client?.end();
    for (const forwarder of this.forwarders ?? []) forwarder.stop();
    killTree(this.driverProcess);
    // Nothing the application started may still write into a folder the test removes next.
    try {
      await this.until(
        "every process the application started to end",
      () => {
        const left = processesMarked(this.mark);
        for (const pid of left) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // ended meanwhile
          }
        }
        return left.length === 0;
      },
      { limit: this.limits.close },
      );
    } finally {
      for (const child of this.desktopProcesses ?? []) killTree(child);
      killTree(this.xvfb?.child);
      running.delete(this.driverProcess);
      running.delete(this.xvfb?.child);
      for (const child of this.desktopProcesses ?? []) running.delete(child);
    }
    if (!keepHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}
