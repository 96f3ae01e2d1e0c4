// Runs inside a network namespace of its own (see App.launch's `account` option): the account
// stand-in, a private session bus with an unlocked keyring, and WebKitWebDriver. The sign-in's
// loopback port is fixed, so only a private loopback keeps parallel runs on one machine apart.
// Each TCP port the test needs from outside is offered as a Unix socket in `sockets`, which the
// harness forwards to.
// Usage: node accountSandbox.mjs SOCKETS DRIVER_PORT SERVICE_PORT
import { spawn } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [sockets, driverPort, servicePort] = process.argv.slice(2);

const children = [];
const start = (command, args) => {
  const child = spawn(command, args, { stdio: ["ignore", "inherit", "inherit"] });
  child.on("exit", () => process.exit(1));
  children.push(child);
};
const end = () => {
  for (const child of children) child.kill("SIGKILL");
};
process.on("exit", end);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));

for (const port of [driverPort, servicePort]) {
  net
    .createServer((outside) => {
      const inside = net.connect(Number(port), "127.0.0.1");
      outside.pipe(inside).on("error", () => outside.destroy());
      inside.pipe(outside).on("error", () => inside.destroy());
      inside.on("error", () => outside.destroy());
      outside.on("error", () => inside.destroy());
    })
    .listen(path.join(sockets, `${port}.sock`));
}

start("python3", [path.resolve(here, "../tests/fixtures/account_service/server.py"), "--port", servicePort]);
start("dbus-run-session", [
  "--",
  "sh",
  "-c",
  'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port="$0"',
  driverPort,
]);
