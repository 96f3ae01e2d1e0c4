// WebKit's web process measures its own memory by reading the whole of /proc/self/smaps on the
// page's thread: tens of milliseconds for a bare page, about a hundred with a big change list,
// keys and frames held meanwhile. The window has it done every few minutes, not at WebKit's
// default of every 30 s. What is checked is that nothing happens during a span, so the test
// watches the page's thread for longer than that default.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import { App, webProcess } from "../harness.mjs";

const defaultPeriod = 30_000;

// strace follows a process that is not its child only where the kernel lets it (root, or Yama's
// ptrace_scope at 0).
const traceRefused = () => {
  const probe = spawnSync("strace", ["-o", "/dev/null", "true"], { encoding: "utf8" });
  if (probe.error || probe.status !== 0) return `strace does not run here: ${probe.error?.message ?? probe.stderr}`;
  let scope = "0";
  try {
    scope = fs.readFileSync("/proc/sys/kernel/yama/ptrace_scope", "utf8").trim();
  } catch {
    // No Yama: ptrace is checked by user alone.
  }
  return scope !== "0" && process.getuid() !== 0 ? `ptrace_scope ${scope} keeps strace from following the window` : false;
};

test("the page's thread does not read its memory map within WebKit's default period of 30 s", { skip: traceRefused() }, async () => {
  const app = await App.launch("memory-check");
  try {
    const web = webProcess(await app.pid());
    const trace = spawn("strace", ["-e", "trace=openat", "-p", String(web)], { stdio: ["ignore", "ignore", "pipe"] });
    let opened = "";
    trace.stderr.on("data", (d) => (opened += d));
    const ended = new Promise((resolve) => trace.once("exit", resolve));
    try {
      await app.waitFor("strace on the page's thread", () => opened.includes("attached") || trace.exitCode !== null);
      assert.ok(trace.exitCode === null, `strace could not follow the web process: ${opened}`);
      await new Promise((resolve) => setTimeout(resolve, defaultPeriod + 5000));
    } finally {
      trace.kill("SIGINT");
      await ended;
    }
    const reads = opened.split("\n").filter((line) => line.includes("/proc/self/smaps"));
    assert.deepEqual(reads, []);
  } finally {
    await app.close();
  }
});
