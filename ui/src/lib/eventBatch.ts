// Core events that come in bursts (many agents reporting at once) are handled in batches: each
// event the core sends is a task of its own, and a store change made in one task is drawn in one
// render, so handling a hundred events a second one by one draws the views a hundred times a
// second, and typing in a terminal waits behind those renders. Events handed to a handler made by
// `perFrame` wait for the next frame, at least GAP_MS after the last batch, and are then handled
// in the order they came, all of them in one task: one render for the lot, and four renders a
// second at most however fast they come. Each render of a burst redraws the tab bar, the sidebar
// and the attention list, which is what a keystroke waits behind; a quarter of a second is still
// at once to the eye for a state icon. Every such handler shares one queue, so that events of
// different kinds keep their order too. A page that draws no frame (a hidden window) still has
// them handled, by a timer. The answers to the loads a batch asks for come with the next batch
// (`inBatch`), not in renders of their own; and since every store change runs the selectors of
// every view reading that store, a handler gathers its batch's changes and applies them in one
// change when the batch is through (`atBatchEnd`).

export const GAP_MS = 250;

let queue: (() => void)[] = [];
let frame: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let lastBatch = -Infinity;
let handled: (() => void)[] = [];
let atEnd: (() => void)[] = [];
let inFlush = false;

// Each in order; one that throws does not stop the ones after it, and its error is reported as
// an uncaught one.
function runEach(runs: (() => void)[]): void {
  for (const run of runs) {
    try {
      run();
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }
}

function flush(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  if (timer !== null) clearTimeout(timer);
  frame = timer = null;
  lastBatch = performance.now();
  const batch = queue;
  queue = [];
  inFlush = true;
  runEach(batch);
  const ending = atEnd;
  atEnd = [];
  runEach(ending);
  inFlush = false;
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

// `run` called in the turn of the next batch, after the events handed over before it. Without
// frames it is called at once.
export function inBatch(run: () => void): void {
  if (typeof requestAnimationFrame === 'undefined') return run();
  queue.push(run);
  if (queue.length === 1) schedule();
}

// `handle` called for each payload, in order, in the turn of a later frame.
export function perFrame<T>(handle: (payload: T) => void): (payload: T) => void {
  return (payload) => inBatch(() => handle(payload));
}

// `run` called once the batch being handled is through, in the same turn; outside a batch at
// once. A handler that gathers its events' changes applies them all here, in one store change.
export function atBatchEnd(run: () => void): void {
  if (inFlush) atEnd.push(run);
  else run();
}

// Settles once the events handed over so far have been handled (at once when none wait).
export function eventsHandled(): Promise<void> {
  if (queue.length === 0) return Promise.resolve();
  return new Promise((resolve) => handled.push(resolve));
}
