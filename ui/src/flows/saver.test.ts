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

  interface Step {
    update?: string;
    wait?: number;
    release?: true;
    flush?: string;
  }
  // Each save answers in turn with the next outcome (false: refused with 'full'); with `held`, the
  // first save waits for the step `release`.
  it.each<{ name: string; outcomes: boolean[]; held?: boolean; steps: Step[]; saved: string[] }>([
    {
      name: 'a refused value is tried again by the next flush, which says whether it went in',
      outcomes: [false, false, true],
      steps: [{ update: 'a' }, { flush: 'full' }, { flush: 'full' }, { flush: 'ok' }],
      saved: ['a', 'a', 'a'],
    },
    {
      name: 'a refusal found by the timer waits for the flush',
      outcomes: [false, true],
      steps: [{ update: 'a' }, { wait: 500 }, { flush: 'ok' }],
      saved: ['a', 'a'],
    },
    {
      name: 'a newer value typed during a refused save is saved instead',
      outcomes: [false, true],
      held: true,
      steps: [{ update: 'a' }, { wait: 500 }, { update: 'ab' }, { release: true }, { flush: 'ok' }],
      saved: ['a', 'ab'],
    },
    {
      name: 'typing after a refusal replaces the refused value',
      outcomes: [false, true],
      steps: [{ update: 'a' }, { flush: 'full' }, { update: 'ab' }, { wait: 500 }, { flush: 'ok' }],
      saved: ['a', 'ab'],
    },
    {
      name: 'nothing pending flushes at once, also after a save went in',
      outcomes: [true],
      steps: [{ flush: 'ok' }, { update: 'a' }, { flush: 'ok' }, { flush: 'ok' }],
      saved: ['a'],
    },
  ])('$name', async ({ outcomes, held = false, steps, saved }) => {
    const calls: string[] = [];
    const gate = deferred<void>();
    const saver = debouncedSaver(async (v: string) => {
      calls.push(v);
      const n = calls.length;
      if (held && n === 1) await gate.promise;
      if (!outcomes[n - 1]) throw 'full';
    });
    for (const step of steps) {
      if (step.update !== undefined) saver.update(step.update);
      if (step.wait !== undefined) await vi.advanceTimersByTimeAsync(step.wait);
      if (step.release) gate.resolve();
      if (step.flush !== undefined) {
        const outcome = await flushPendingSaves().then(
          () => 'ok',
          (e: unknown) => e,
        );
        expect(outcome).toBe(step.flush);
      }
    }
    expect(calls).toEqual(saved);
    saver.dispose();
  });
});
