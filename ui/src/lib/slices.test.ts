import { describe, expect, it } from 'vitest';
import { runInSlices, runWhole } from './slices';

function* count(to: number, seen: number[]): Generator<void, number> {
  for (let i = 0; i < to; i++) {
    seen.push(i);
    yield;
  }
  return to;
}

// A clock that moves one millisecond at each reading.
const ticking = () => {
  let t = 0;
  return () => t++;
};

describe('runInSlices', () => {
  it('gives the thread back once a slice has run its budget, and ends with the work', async () => {
    const seen: number[] = [];
    const pauses: number[] = [];
    const slices: [number, number][] = [];
    const result = await runInSlices(count(10, seen), {
      budget: 3,
      now: ticking(),
      pause: async () => void pauses.push(seen.length),
      onSlice: (start, end) => slices.push([start, end]),
    });
    expect(result).toBe(10);
    expect(seen).toHaveLength(10);
    // Each slice runs steps until three readings of the clock have passed.
    expect(pauses).toEqual([3, 6, 9]);
    expect(slices).toHaveLength(4);
    for (const [start, end] of slices) expect(end - start).toBeLessThanOrEqual(4);
  });

  it('stops at the next pause once cancelled, and answers null', async () => {
    const seen: number[] = [];
    let cancelled = false;
    const result = await runInSlices(count(100, seen), {
      budget: 2,
      now: ticking(),
      cancelled: () => cancelled,
      pause: async () => {
        cancelled = true;
      },
    });
    expect(result).toBeNull();
    expect(seen.length).toBeLessThan(5);
  });

  it('lets other tasks run between slices by default', async () => {
    const order: string[] = [];
    setTimeout(() => order.push('other task'), 0);
    const running = runInSlices(count(3, []), { budget: 0 }).then(() => order.push('work done'));
    await running;
    expect(order).toEqual(['other task', 'work done']);
  });

  it('runWhole runs the same work at once', () => {
    const seen: number[] = [];
    expect(runWhole(count(5, seen))).toBe(5);
    expect(seen).toEqual([0, 1, 2, 3, 4]);
  });
});
