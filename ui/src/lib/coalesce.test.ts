import { describe, expect, it } from 'vitest';
import { deferred, type Deferred } from '../test/testSupport';
import { coalesce, coalesceByKey } from './coalesce';

// A load whose every run waits for the test to answer it; `state` is what the last answer set.
function controlled() {
  const runs: Deferred<number>[] = [];
  let state: number | null = null;
  const load = coalesce(async () => {
    const answer = deferred<number>();
    runs.push(answer);
    state = await answer.promise;
    return state;
  });
  return { load, runs, state: () => state };
}

const turns = () => new Promise((r) => setTimeout(r, 0));

describe('coalesce', () => {
  it.each([
    { calls: 1, runs: 1 },
    { calls: 2, runs: 2 },
    { calls: 50, runs: 2 },
  ])('$calls calls made at once run $runs times, the last answer kept', async ({ calls, runs }) => {
    const c = controlled();
    const settled = Array.from({ length: calls }, () => c.load());
    expect(c.runs).toHaveLength(1);
    c.runs[0]!.resolve(1);
    await turns();
    expect(c.runs).toHaveLength(runs);
    c.runs[runs - 1]!.resolve(runs === 1 ? 1 : 2);
    expect(await Promise.all(settled)).toEqual([1, ...Array(calls - 1).fill(2)]);
    expect(c.state()).toBe(runs === 1 ? 1 : 2);
    expect(c.runs).toHaveLength(runs);
  });

  it('starts a call made after the follow-up started as one more follow-up, never an older answer', async () => {
    const c = controlled();
    const first = c.load();
    const second = c.load();
    c.runs[0]!.resolve(1);
    await first;
    await turns();
    const third = c.load();
    c.runs[1]!.resolve(2);
    expect(await second).toBe(2);
    await turns();
    expect(c.runs).toHaveLength(3);
    c.runs[2]!.resolve(3);
    expect(await third).toBe(3);
    expect(c.state()).toBe(3);
  });

  it('runs the follow-up after a failure, and the failure reaches only the calls it answered', async () => {
    const c = controlled();
    const failing = c.load();
    const after = c.load();
    c.runs[0]!.reject(new Error('gone'));
    await expect(failing).rejects.toThrow('gone');
    await turns();
    expect(c.runs).toHaveLength(2);
    c.runs[1]!.resolve(7);
    expect(await after).toBe(7);
    expect(c.state()).toBe(7);
  });

  it('a load that throws before its promise fails that call and leaves the next one free', async () => {
    let n = 0;
    const load = coalesce(() => {
      if (n++ === 0) throw new Error('at once');
      return Promise.resolve(n);
    });
    await expect(load()).rejects.toThrow('at once');
    expect(await load()).toBe(2);
  });

  it('starts again at once after a load settled with nothing queued', async () => {
    const c = controlled();
    const first = c.load();
    c.runs[0]!.resolve(1);
    await first;
    void c.load();
    expect(c.runs).toHaveLength(2);
  });

  it('by key: loads of different keys run side by side, each coalesced apart', async () => {
    const runs: [string, Deferred<string>][] = [];
    const load = coalesceByKey((key: string) => {
      const answer = deferred<string>();
      runs.push([key, answer]);
      return answer.promise;
    });
    const a = [load('a'), load('a'), load('a')];
    const b = load('b');
    expect(runs.map(([k]) => k)).toEqual(['a', 'b']);
    runs[1]![1].resolve('b1');
    expect(await b).toBe('b1');
    runs[0]![1].resolve('a1');
    await turns();
    expect(runs.map(([k]) => k)).toEqual(['a', 'b', 'a']);
    runs[2]![1].resolve('a2');
    expect(await Promise.all(a)).toEqual(['a1', 'a2', 'a2']);
  });
});
