// Forwarding a TCP port or a Unix socket to another, for the harness and its account sandbox.
import net from "node:net";

// Joins two sockets both ways. Each way passes on all it reads and then its end alone (a
// half-close), so an answer still under way when the asker has done writing, or sent just before
// its sender closed, arrives whole. A socket that fails ends the other once what it had passed on
// is written, rather than dropping that too; `note` is told what failed.
export function join(a, b, note = () => {}) {
  for (const [from, to, way] of [
    [a, b, "from the asker"],
    [b, a, "from the answerer"],
  ]) {
    from.pipe(to);
    from.on("error", (error) => {
      // Refused: what asks through the forwarder before its target listens, a wait for it.
      if (error.code !== "ECONNREFUSED") note(`${way}: ${error.code ?? error.message} after ${from.bytesRead} bytes`);
      to.end();
      // What still comes from the other end has nowhere to go; read on so that its end is seen.
      to.resume();
    });
  }
}

// A server that joins each connection to one of its own to `target` (net.connect's options). Its
// `stop()` closes it and cuts the connections still open: for a launch that is over.
export function forwarder(target, note) {
  const sockets = new Set();
  const server = net.createServer({ allowHalfOpen: true }, (asker) => {
    const answerer = net.connect({ ...target, allowHalfOpen: true });
    for (const socket of [asker, answerer]) {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
    }
    join(asker, answerer, note);
  });
  server.stop = () => {
    server.close();
    for (const socket of sockets) socket.destroy();
  };
  return server;
}
