// The collector's pauses in the window's web process, read from JavaScriptCore's own log: with
// JSC_logGC=1 in the window's environment (its web process inherits it) the collector writes a
// line each time the page's thread goes on after a pause, naming that pause's length ("p=…ms"),
// and "finalize …ms" for the work after a collection. The log goes to the driver's log file; each
// line is timed as it reaches the file (watched, and read every few milliseconds besides), so a
// pause is placed as ending then. The lines carry the heap they come from: the page's heap is the
// one that logs the most.
import fs from "node:fs";

export const gcEnvironment = { JSC_logGC: "1" };

const epoch = () => performance.timeOrigin + performance.now();

export function followGc(file) {
  // heap → [[end, ms, what]] in epoch milliseconds.
  const heaps = new Map();
  let at = 0;
  let rest = "";
  const note = (heap, end, length, what) => {
    let list = heaps.get(heap);
    if (!list) heaps.set(heap, (list = []));
    list.push([end, length, what]);
  };
  const read = () => {
    let fd;
    try {
      fd = fs.openSync(file, "r");
    } catch {
      return;
    }
    try {
      const size = fs.fstatSync(fd).size;
      if (size <= at) return;
      const bytes = Buffer.alloc(size - at);
      fs.readSync(fd, bytes, 0, bytes.length, at);
      at = size;
      const now = epoch();
      const lines = (rest + bytes.toString("utf8")).split("\n");
      rest = lines.pop();
      for (const line of lines) {
        const heap = /^\[GC<(0x[0-9a-f]+)>: /.exec(line)?.[1];
        if (!heap) continue;
        const pause = / p=([\d.]+)ms/.exec(line);
        if (pause) {
          const kind = /=> (Eden|Full)Collection/.exec(line)?.[1];
          note(heap, now, Number(pause[1]), kind ? `${kind.toLowerCase()} start` : "pause");
          continue;
        }
        const finalize = /: finalize ([\d.]+)ms/.exec(line);
        if (finalize) note(heap, now, Number(finalize[1]), "finalize");
      }
    } finally {
      fs.closeSync(fd);
    }
  };
  let watcher = null;
  try {
    watcher = fs.watch(file, read);
  } catch {
    // Read by the timer alone.
  }
  const timer = setInterval(read, 5);
  return {
    // The page's pauses: [start, ms, what] in epoch milliseconds.
    pauses() {
      read();
      let page = [];
      for (const list of heaps.values()) if (list.length > page.length) page = list;
      return page.map(([end, length, what]) => [end - length, length, what]);
    },
    stop() {
      clearInterval(timer);
      watcher?.close();
    },
  };
}
