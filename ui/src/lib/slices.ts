// Long work on the page's thread, done in slices that give the thread back between them, so that
// a key or a frame never waits behind the whole of it. The work is a generator that yields at
// points where it may stop for a while; `runInSlices` runs it until a slice has taken its budget,
// then waits for `pause` and goes on, until the work returns its result.

export interface SliceOptions {
  // Milliseconds a slice may run before it gives the thread back.
  budget?: number;
  // Resolves when the work may go on; a macrotask by default, so that input and frames come first.
  pause?: () => Promise<void>;
  // The clock the budget is measured with.
  now?: () => number;
  // True once the result is no longer wanted: the work stops at its next yield.
  cancelled?: () => boolean;
  // Called with each slice's start and end, for the benchmarks' marks.
  onSlice?: (start: number, end: number) => void;
}

export const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// Runs `work` to its end in slices; null when it was cancelled before it ended.
export async function runInSlices<T>(work: Generator<void, T>, options: SliceOptions = {}): Promise<T | null> {
  const { budget = 6, pause = nextTask, now = () => performance.now(), cancelled = () => false, onSlice } = options;
  for (;;) {
    if (cancelled()) return null;
    const start = now();
    for (;;) {
      const step = work.next();
      if (step.done) {
        onSlice?.(start, now());
        return step.value;
      }
      if (now() - start >= budget) break;
    }
    onSlice?.(start, now());
    await pause();
  }
}

// Runs `work` to its end at once.
export function runWhole<T>(work: Generator<void, T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}
