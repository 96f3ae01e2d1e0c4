// Loads whose answer replaces what the previous one gave (a list, a status), asked for again on
// every event that may have changed it. Events come in bursts, far faster than the core answers:
// a load asked for while one is on its way is run once more after it, and every call made
// meanwhile shares that one follow-up. What the page holds at the end is still the answer to a
// request sent after the last call, at one or two requests per burst instead of one per event.

// The load `run` made to coalesce: a call starts it at once when none is on its way, in the
// caller's own turn; otherwise it answers the follow-up, which starts when the running load has
// settled, a failure included. Each call's promise settles with a load sent after the call.
export function coalesce<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  let queued: Promise<T> | null = null;
  const start = (): Promise<T> => {
    let started: Promise<T>;
    try {
      started = run();
    } catch (error) {
      started = Promise.reject(error);
    }
    const current = started;
    running = current;
    const settled = () => {
      if (running === current) running = null;
    };
    current.then(settled, settled);
    return current;
  };
  return () => {
    if (queued) return queued;
    if (!running) return start();
    const again = () => {
      queued = null;
      return start();
    };
    queued = running.then(again, again);
    return queued;
  };
}

// `coalesce` for each key apart (a project's workspaces, say): loads of different keys run side
// by side.
export function coalesceByKey<K, T>(run: (key: K) => Promise<T>): (key: K) => Promise<T> {
  const loads = new Map<K, () => Promise<T>>();
  return (key) => {
    let load = loads.get(key);
    if (!load) {
      load = coalesce(() => run(key));
      loads.set(key, load);
    }
    return load();
  };
}
