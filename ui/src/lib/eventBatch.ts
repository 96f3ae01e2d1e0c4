// Core events that come in bursts (many agents reporting at once) are handled in batches: each
// event the core sends is a task of its own, and a store change made in one task is drawn in one
// render, so handling a hundred events a second one by one draws the views a hundred times a
// second, and typing in a terminal waits behind those renders. Events handed to a handler made by
// `perFrame` wait for the next frame, at least GAP_MS after the last batch, and are then handled
// in the order they came, all of them in one task: one render for the lot, and a few renders a
// second however fast they come. Every such handler shares one queue, so that events of
// different kinds keep their order too. A page that draws no frame (a hidden window) still has
// them handled, by a timer.

const GAP_MS = 100;

let queue: (() => void)[] = [];
let frame: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let lastBatch = -Infinity;
let handled: (() => void)[] = [];

function flush(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  if (timer !== null) clearTimeout(timer);
  frame = timer = null;
  lastBatch = performance.now();
  const batch = queue;
  queue = [];
  for (const handle of batch) {
    try {
      handle();
    } catch (error) {
      // The events after it are still handled; the error is reported as an uncaught one.
      setTimeout(() => {
        throw error;
      });
    }
  }
  const waiting = handled;
  handled = [];
  waiting.forEach((resolve) => resolve());
}

function schedule(): void {
  const wait = Math.max(0, lastBatch + GAP_MS - performance.now());
  const inFrame = () => {
    timer = setTimeout(flush, GAP_MS);
    frame = requestAnimationFrame(flush);
  };
  if (wait === 0) inFrame();
  else timer = setTimeout(inFrame, wait);
}

// `handle` called for each payload, in order, in the turn of a later frame. Without frames it is
// called at once.
export function perFrame<T>(handle: (payload: T) => void): (payload: T) => void {
  if (typeof requestAnimationFrame === 'undefined') return handle;
  return (payload) => {
    queue.push(() => handle(payload));
    if (queue.length === 1) schedule();
  };
}

// Settles once the events handed over so far have been handled (at once when none wait).
export function eventsHandled(): Promise<void> {
  if (queue.length === 0) return Promise.resolve();
  return new Promise((resolve) => handled.push(resolve));
}
