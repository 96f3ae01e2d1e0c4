import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/testSupport';
import { debouncedSaver, flushPendingSaves } from './saver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('debouncedSaver', () => {
  it('saves only after a 500 ms pause, unless flushed', async () => {
    const saved: string[] = [];
    const saver = debouncedSaver(async (v: string) => void saved.push(v));
    for (let i = 0; i < 30; i++) {
      saver.update(`v${i}`);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(400);
    expect(saved).toEqual(['v29']);
    saver.update('w');
    await saver.flush();
    expect(saved).toEqual(['v29', 'w']);
    saver.dispose();
  });

  it('typing during a slow save leads to exactly one more save, with the latest text', async () => {
    const gates: ReturnType<typeof deferred<void>>[] = [];
    const saved: string[] = [];
    const saver = debouncedSaver((v: string) => {
      saved.push(v);
      const g = deferred<void>();
      gates.push(g);
      return g.promise;
    });
    saver.update('a');
    await vi.advanceTimersByTimeAsync(500);
    saver.update('ab');
    saver.update('abc');
    await vi.advanceTimersByTimeAsync(2000);
    expect(saved).toEqual(['a']);
    gates[0]!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual(['a', 'abc']);
    gates[1]!.resolve();
    await flushPendingSaves();
    expect(saved).toEqual(['a', 'abc']);
    saver.dispose();
  });
});
