// Starts the real application for a test: a private X display (Xvfb), a private session bus, the
// WebKit WebDriver and `tavrick` itself with a temporary HOME and automation on; hands back a
// selenium session driving the window, plus helpers that speak the page's transport.
import { spawn, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, Key, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifacts = path.join(here, "artifacts");

function executable() {
  const bin = process.env.TAVRICK_BIN;
  if (!bin || !fs.existsSync(bin)) throw new Error("TAVRICK_BIN must name the built tavrick executable");
  return bin;
}

// Waits for `check` to hold, with no limit of its own: a loaded machine only makes a test slower,
// and a test that hangs meets the runner's limit for a test (--test-timeout in e2e/run). What is
// awaited (a text, or a function giving it) is said every minute, so that a hung test names what it
// waits for.
async function until(what, check, everyMs = 50) {
  const started = Date.now();
  let said = 0;
  for (;;) {
    const value = await check();
    if (value) return value;
    const minutes = Math.floor((Date.now() - started) / 60_000);
    if (minutes > said) {
      said = minutes;
      console.error(`e2e: still waiting for ${typeof what === "function" ? what() : what} after ${minutes} min`);
    }
    await new Promise((r) => setTimeout(r, everyMs));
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

// An X server on a display nobody holds. Xvfb picks the number itself under its own lock (and
// clears the locks of servers that are gone), and names it on -displayfd once it listens: a
// display seen only by its socket may be another run's server that took the number first.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let said = "";
    child.stdio[3].on("data", (chunk) => {
      said += chunk;
      if (!said.includes("\n")) return;
      running.add(child);
      resolve({ display: `:${said.trim()}`, child });
    });
    child.on("error", reject);
    child.on("exit", (code, signal) => reject(new Error(`Xvfb ended (${signal ?? code}) before naming its display`)));
  });
}

const launchMark = "TAVRICK_E2E_LAUNCH";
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

// Forwards a local TCP port to a Unix socket; answers the port.
function forwardTo(socket) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((client) => {
      const peer = net.connect(socket);
      client.pipe(peer);
      peer.pipe(client);
      peer.on("error", () => client.destroy());
      client.on("error", () => peer.destroy());
    });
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
    privateNetwork = spawnSync("unshare", [...namespaceArgs, "--", "sh", "-c", "ip link set lo up"]).status === 0;
    if (!privateNetwork) console.error("e2e: no private network namespace here; the sign-in shares the machine's loopback");
  }
  return privateNetwork;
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
  constructor(url, inside, browserLog) {
    this.url = url; // reachable from the test
    this.inside = inside; // the address the application uses
    this.browserLog = browserLog;
  }

  async control(what, body) {
    const response = await fetch(`${this.url}/_control/${what}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`/_control/${what} answered ${response.status}`);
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

export class App {
  // `home` reuses the HOME of an earlier launch (closed with keepHome). `account` runs the window
  // against the account stand-in (app.account), with an unlocked keyring in the test HOME and
  // e2e/stand-in-browser as the desktop's browser, in a network namespace of its own where the
  // machine allows one: `signIn` then signs in for real. `browser` ({binary, args}) starts another
  // WebKitGTK browser in the same conditions instead, for a reference figure; its page is not
  // waited for.
  static async launch(name = "app", { home, account = false, browser } = {}) {
    const app = new App();
    app.name = name;
    app.home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-e2e-"));
    app.exitFile = path.join(app.home, "exit-code");
    app.mark = randomUUID();
    fs.rmSync(app.exitFile, { force: true });
    try {
      await app.start({ account, browser });
    } catch (error) {
      // What was started would keep the test's process alive: the test would hang, not fail.
      await app.close({ keepHome: home !== undefined });
      throw error;
    }
    return app;
  }

  // Xvfb, the driver (in its sandbox with `account`) and the window on its page.
  async start({ account, browser }) {
    const app = this;
    app.xvfb = await startXvfb();
    const port = await freePort();
    const env = { ...process.env };
    for (const key of Object.keys(env)) if (key.startsWith("XDG_") || key === "DBUS_SESSION_BUS_ADDRESS") delete env[key];
    Object.assign(env, {
      HOME: app.home,
      DISPLAY: app.xvfb.display,
      TAVRICK_AUTOMATION: "1",
      TAVRICK_BIN: executable(),
      TAVRICK_EXIT_FILE: app.exitFile,
      [launchMark]: app.mark,
      // Xvfb has no GPU: Mesa's software renderer draws the page.
      LIBGL_ALWAYS_SOFTWARE: "1",
      NO_AT_BRIDGE: "1",
    });
    const log = fs.openSync(path.join(app.home, "driver.log"), "a");
    let url = `http://127.0.0.1:${port}`;
    if (account) {
      url = await app.startSandbox(env, log);
    } else {
      app.driverProcess = spawn("dbus-run-session", ["--", "WebKitWebDriver", `--port=${port}`], {
        env,
        stdio: ["ignore", log, log],
        detached: true,
      });
      running.add(app.driverProcess);
    }
    await until("WebKitWebDriver", async () => {
      try {
        return (await fetch(`${url}/status`)).ok;
      } catch {
        return false;
      }
    });
    const caps = new Capabilities();
    caps.set("webkitgtk:browserOptions", browser ?? { binary: path.join(here, "tavrick-under-test"), args: [] });
    for (let attempt = 1; ; attempt++) {
      try {
        app.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
        break;
      } catch (error) {
        // The driver gives the browser a while to come up, which a loaded machine can take longer.
        if (error?.name !== "SessionNotCreatedError" || attempt === 3) throw error;
        console.error(`e2e: no session on attempt ${attempt} (${error.message}); trying again`);
      }
    }
    // A script (a command through the bridge) runs as long as it takes; a page load longer than a
    // test's limit.
    await app.driver.manage().setTimeouts({ script: null, pageLoad: 3_600_000 });
    if (!browser) await app.waitForPage();
  }

  // Starts e2e/accountSandbox.mjs, in a network namespace of its own where the machine allows one;
  // answers the driver's address.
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
    this.driverProcess = spawn(command, args, { env, stdio: ["ignore", log, log], detached: true });
    running.add(this.driverProcess);
    const socket = (port) => path.join(sockets, `${port}.sock`);
    let ended = null;
    this.driverProcess.on("exit", (code, signal) => (ended = signal ?? code));
    await until("the sandbox", () => {
      if (ended !== null)
        throw new Error(`the sandbox ended (${ended}): ${fs.readFileSync(path.join(this.home, "driver.log"), "utf8").slice(-2000)}`);
      return fs.existsSync(socket(ports.driver)) && fs.existsSync(socket(ports.service));
    });
    this.forwarders = [await forwardTo(socket(ports.driver)), await forwardTo(socket(ports.service))];
    const [driver, service] = this.forwarders.map((f) => `http://127.0.0.1:${f.address().port}`);
    this.account = new AccountService(service, inside, browserLog);
    await until("the account stand-in", async () => {
      try {
        await this.account.log();
        return true;
      } catch {
        return false;
      }
    });
    return driver;
  }

  async waitForPage() {
    await until("the page and its bridge", async () => {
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
    await until("the window's normal size", async () => (await this.invoke("shell:window_inner_size")).value?.width === size.width);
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
    await until("the new page", async () => {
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
    return until(
      () => `${what} (the text so far ends: ${JSON.stringify(last.slice(-300))})`,
      async () => (last = await read()).includes(text),
    );
  }

  // Waits for an enabled button whose text is `label` and clicks it.
  async clickButton(label) {
    await until(`the button ${label}`, () =>
      this.driver.executeScript(
        "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled); if (b) b.click(); return !!b",
        label,
      ),
    );
  }

  // Waits for the entry `text` of an open menu of the page and clicks it.
  async menuItem(text) {
    const item = await until(`the menu entry ${text}`, async () =>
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

  waitFor(what, check) {
    return until(what, check);
  }

  // The tavrick process: the child of the wrapper that WebKitWebDriver started.
  async pid() {
    return until("the tavrick process", () => {
      for (const entry of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          const environ = fs.readFileSync(`/proc/${entry}/environ`, "utf8");
          const exe = fs.readlinkSync(`/proc/${entry}/exe`);
          if (exe === fs.realpathSync(executable()) && environ.includes(`TAVRICK_EXIT_FILE=${this.exitFile}\0`))
            return Number(entry);
        } catch {
          // gone, or not ours
        }
      }
      return 0;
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

  async exitCode() {
    const read = () => (fs.existsSync(this.exitFile) ? fs.readFileSync(this.exitFile, "utf8").trim() : "");
    await until("tavrick to exit", () => read() !== "");
    return Number(read());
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
      c.setEncoding("utf8");
      c.on("data", (chunk) => {
        answer += chunk;
        if (answer.includes("\n")) {
          c.end();
          resolve(JSON.parse(answer.slice(0, answer.indexOf("\n"))));
        }
      });
      c.on("error", reject);
    });
  }

  keepLogs(label) {
    try {
      fs.mkdirSync(artifacts, { recursive: true });
      fs.copyFileSync(path.join(this.home, "driver.log"), path.join(artifacts, `${label.replace(/[^a-z0-9-]+/gi, "_")}.driver.log`));
    } catch {
      // nothing to keep
    }
  }

  get logFile() {
    return path.join(this.home, ".local/state/com.vantorel.tavrick.agent.desktop/tavrick.log");
  }

  async close({ keepHome = false } = {}) {
    try {
      await this.driver?.quit();
    } catch {
      // the application may already have ended
    }
    for (const forwarder of this.forwarders ?? []) forwarder.close();
    killTree(this.driverProcess);
    // Nothing the application started may still write into a folder the test removes next.
    await until("every process the application started to end", () => {
      const left = processesMarked(this.mark);
      for (const pid of left) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
      return left.length === 0;
    });
    killTree(this.xvfb?.child);
    running.delete(this.driverProcess);
    running.delete(this.xvfb?.child);
    if (!keepHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}
