// Where the web process's main thread spent a stretch of time that no mark of the page covers:
// `perf record` samples that thread (its call stacks, on the monotonic clock) while a scenario
// runs, and `within` names the functions the samples of a stretch were in. For the benchmark's
// long frame gaps only; it needs perf and a kernel that lets it sample (perf_event_paranoid).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// Epoch milliseconds minus CLOCK_MONOTONIC milliseconds, as this process sees both.
const epochOffset = () => performance.timeOrigin + performance.now() - Number(process.hrtime.bigint()) / 1e6;

export function perfWorks() {
  const probe = spawnSync("perf", ["record", "-e", "cpu-clock", "-o", "/dev/null", "--", "true"], { encoding: "utf8" });
  return probe.status === 0;
}

export async function recordThread(tid) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "tavrick-perf-")), "perf.data");
  const child = spawn("perf", ["record", "-q", "-e", "cpu-clock", "-F", "2000", "-g", "--clockid", "monotonic", "-t", String(tid), "-o", file], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  // perf says nothing when it has begun: a short wait lets it attach.
  await new Promise((r) => setTimeout(r, 500));
  return {
    async stop() {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGINT");
      await ended;
      const offset = epochOffset();
      const out = spawnSync("perf", ["script", "-i", file, "-F", "time,ip,sym,dso"], { encoding: "utf8", maxBuffer: 1 << 30 });
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
      return samples(out.stdout, offset);
    },
  };
}

// perf script's samples: a header line with the time, then one line per frame, innermost first.
function samples(text, offset) {
  const out = [];
  let current = null;
  for (const line of text.split("\n")) {
    if (!line.startsWith("\t") && !line.startsWith(" ")) {
      const time = /([\d.]+):\s*$/.exec(line.trim());
      if (time) out.push((current = { at: Number(time[1]) * 1000 + offset, frames: [] }));
      continue;
    }
    const frame = /^\s*[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$/.exec(line);
    if (frame && current) current.frames.push(`${frame[1]} (${path.basename(frame[2])})`);
  }
  return out;
}

// The functions most seen in the samples between `start` and `end` (epoch ms): the innermost
// named frame of each sample and, beside it, the outermost frames below the event loop that are
// not the loop's own, which say what task it was.
export function within(all, start, end, top = 6) {
  const hits = all.filter((s) => s.at >= start && s.at <= end);
  const inner = new Map();
  for (const s of hits) {
    const name = s.frames.find((f) => !f.startsWith("[unknown]")) ?? "[unknown]";
    inner.set(name, (inner.get(name) ?? 0) + 1);
  }
  const rank = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, top).map(([n, c]) => `${c} ${n}`);
  return { samples: hits.length, inner: rank(inner), stacks: hits.map((s) => s.frames) };
}

// The stretches in which the samples were inside `frame` (a function's name), taken as one while
// they are less than 50 ms apart: [start, ms, samples] in epoch milliseconds.
export function stretchesIn(all, frame) {
  const out = [];
  for (const s of all) {
    if (!s.frames.some((f) => f.startsWith(`${frame} `))) continue;
    const last = out[out.length - 1];
    if (last && s.at - (last[0] + last[1]) < 50) {
      last[1] = s.at - last[0];
      last[2]++;
    } else out.push([s.at, 0, 1]);
  }
  return out;
}
