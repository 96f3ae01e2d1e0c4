import { useCallback, useLayoutEffect, useRef } from 'react';

// Marks for the diff benchmarks and the window tests, on the page's timeline: `mark` an instant
// (a list or a file asked for, its answer), `measure` a piece of the page's own work.

export const mark = (name: string) => {
  if (typeof performance !== 'undefined') performance.mark(`tavrick:diff:${name}`);
};

export const measure = (name: string, start: number, end?: number) => {
  if (typeof performance === 'undefined' || typeof performance.measure !== 'function') return;
  try {
    performance.measure(`tavrick:diff:${name}`, { start, end: end ?? performance.now() });
  } catch {
    // A timeline without measures of given times: nothing to mark.
  }
};

// Measures `name` from each call of the returned function to the commit that follows, once `key`
// has changed with it.
export function useCommitMeasure(name: string, key: unknown): () => void {
  const from = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (from.current === null) return;
    measure(name, from.current);
    from.current = null;
  }, [name, key]);
  return useCallback(() => {
    from.current = performance.now();
  }, []);
}
