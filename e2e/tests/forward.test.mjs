// The forwarders between the harness and its account sandbox, over real sockets as a launch has
// them: a TCP port forwarded to a Unix socket, forwarded to the driver's TCP port. An answer sent
// after its asker finished writing crosses them whole.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { forwarder } from "../forward.mjs";
import { scratchFolder } from "../harness.mjs";

const listening = (server, ...at) => new Promise((resolve) => server.listen(...at, () => resolve(server)));

// The chain in front of `answer` (given each connection of the answerer); answers the port to ask
// on and a stop for it all.
async function chain(answer) {
  const folder = scratchFolder("forward");
  const answerer = await listening(net.createServer({ allowHalfOpen: true }, answer), 0, "127.0.0.1");
  const socket = path.join(folder, "driver.sock");
  const inside = await listening(forwarder({ port: answerer.address().port, host: "127.0.0.1" }, () => {}), socket);
  const outside = await listening(forwarder({ path: socket }, () => {}), 0, "127.0.0.1");
  const stop = () => {
    for (const server of [outside, inside]) server.stop();
    answerer.close();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return { port: outside.address().port, stop };
}

// Asks `request` on `port` and finishes its side at once; answers all that came back until the end.
function ask(port, request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const c = net.connect({ port, host: "127.0.0.1", allowHalfOpen: true }, () => c.end(request));
    c.on("data", (chunk) => chunks.push(chunk));
    c.on("end", () => {
      c.end();
      resolve(Buffer.concat(chunks));
    });
    c.on("error", (error) => reject(new Error(`${error.code} after ${Buffer.concat(chunks).length} bytes`)));
  });
}

test("an answer sent after the asker finished writing arrives whole, in its two parts", async () => {
  const { port, stop } = await chain((c) => {
    let request = "";
    c.on("data", (chunk) => (request += chunk));
    c.on("end", () => {
      c.write(`got ${request};`);
      setTimeout(() => c.end("and done"), 100);
    });
  });
  try {
    assert.equal((await ask(port, "the request")).toString(), "got the request;and done");
  } finally {
    stop();
  }
});
