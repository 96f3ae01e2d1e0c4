// Runs inside a network namespace of its own (see App.launch's `account` option): the account
// stand-in, a private session bus with an unlocked keyring, and WebKitWebDriver (or the program
// TAVRICK_E2E_DRIVER names), which writes to file descriptor 3. The sign-in's loopback port is
// fixed, so only a private loopback keeps parallel runs on one machine apart. Each TCP port the
// test needs from outside is offered as a Unix socket in `sockets`, which the harness forwards to.
// Usage: node accountSandbox.mjs SOCKETS DRIVER_PORT SERVICE_PORT
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { forwarder } from "./forward.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const [sockets, driverPort, servicePort] = process.argv.slice(2);

const children = [];
const start = (command, args, output) => {
  const child = spawn(command, args, { stdio: ["ignore", output, output] });
  child.on("exit", (code, signal) => {
    console.error(`sandbox: ${command} ended (${signal ?? code})`);
    process.exit(1);
  });
  children.push(child);
};
const end = () => {
  for (const child of children) child.kill("SIGKILL");
};
process.on("exit", end);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));

for (const port of [driverPort, servicePort]) {
  const note = (what) => console.error(`sandbox: the forwarder to port ${port}: ${what}`);
  forwarder({ port: Number(port), host: "127.0.0.1" }, note).listen(path.join(sockets, `${port}.sock`));
}

start("python3", [path.resolve(here, "../tests/fixtures/account_service/server.py"), "--port", servicePort], "inherit");
start(
  "dbus-run-session",
  [
    "--",
    "sh",
    "-c",
    'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$1" --port="$0"',
    driverPort,
    process.env.TAVRICK_E2E_DRIVER ?? "WebKitWebDriver",
  ],
  3,
);
