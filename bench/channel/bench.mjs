// Bytes per second from the core into the page over one channel, in the real window: a core-side
// source sends 64 MiB in terminal-sized pieces and the page counts the decoded bytes.
import { App } from "../../e2e/harness.mjs";

const total = Number(process.env.BENCH_BYTES ?? 64 * 1024 * 1024);
const chunk = Number(process.env.BENCH_CHUNK ?? 16384);
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);

const app = await App.launch("bench");
try {
  const results = [];
  for (let round = 0; round < rounds; round++) {
    const r = await app.driver.executeAsyncScript(
      `const [total, chunk, done] = arguments;
       let bytes = 0;
       const start = performance.now();
       const id = window.__TAVRICK__.channel.create((m) => {
         if (m instanceof Uint8Array) bytes += m.length;
         else if (m.done) { window.__TAVRICK__.channel.close(id); done({ bytes, ms: performance.now() - start }); }
       });
       window.__TAVRICK__.invoke("shell:test_channel", { channel: { __channel: id }, count: 0, bytes: total, chunk })
         .catch((e) => done({ error: e }));`,
      total,
      chunk,
    );
    if (r.error || r.bytes !== total) throw new Error(`round ${round}: ${JSON.stringify(r)}`);
    results.push((r.bytes / 1e6) / (r.ms / 1000));
    console.log(`round ${round + 1}: ${(r.bytes / 1048576).toFixed(0)} MiB in ${r.ms.toFixed(0)} ms = ${results.at(-1).toFixed(1)} MB/s`);
  }
  const sorted = [...results].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `channel throughput: median ${median.toFixed(1)} MB/s, best ${sorted.at(-1).toFixed(1)} MB/s over ${rounds} rounds (target >= 100 MB/s)`,
  );
} finally {
  await app.close();
}
