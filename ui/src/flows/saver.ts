// Debounced saving that never overlaps its own saves, with one registry of live savers and one of
// saves in flight, so that everything typed can be flushed before the page goes away. A value the
// save refused stays pending, so the next flush tries it again and says whether it was kept.

const SAVE_DELAY_MS = 500;

export interface Saver<T> {
  update(value: T): void;
  // Rejects with the failure when the last value is still not saved.
  flush(): Promise<void>;
  dispose(): void;
}

const liveSavers = new Set<Saver<unknown>>();
const savesInFlight = new Set<Promise<void>>();

export function debouncedSaver<T>(save: (value: T) => Promise<unknown>, delay = SAVE_DELAY_MS): Saver<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: { value: T } | null = null;
  let running: Promise<void> | null = null;

  const cancelTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  const run = (): Promise<void> => {
    const loop = (async () => {
      while (pending) {
        const { value } = pending;
        pending = null;
        try {
          await save(value);
        } catch (error) {
          // A newer value typed meanwhile holds this one's text too.
          if (pending) continue;
          pending = { value };
          throw error;
        }
      }
    })();
    const tracked = loop.finally(() => {
      savesInFlight.delete(tracked);
      if (running === tracked) running = null;
    });
    savesInFlight.add(tracked);
    running = tracked;
    return tracked;
  };

  const saver: Saver<T> = {
    update(value) {
      pending = { value };
      if (running) return;
      cancelTimer();
      timer = setTimeout(() => {
        timer = null;
        // The save itself reports its failure; the value waits for the next flush.
        run().catch(() => {});
      }, delay);
    },
    flush() {
      cancelTimer();
      if (running) return running;
      if (!pending) return Promise.resolve();
      return run();
    },
    dispose() {
      cancelTimer();
      liveSavers.delete(saver as Saver<unknown>);
    },
  };
  liveSavers.add(saver as Saver<unknown>);
  return saver;
}

// Rejects with the first failure once everything has settled.
export async function flushPendingSaves(): Promise<void> {
  const flushed = await Promise.allSettled([...liveSavers].map((s) => s.flush()));
  await Promise.allSettled([...savesInFlight]);
  const failed = flushed.find((r) => r.status === 'rejected');
  if (failed) throw failed.reason;
}
