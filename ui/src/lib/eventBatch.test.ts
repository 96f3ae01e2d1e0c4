import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let frames: FrameRequestCallback[] = [];
let perFrame: typeof import('./eventBatch').perFrame;
let eventsHandled: typeof import('./eventBatch').eventsHandled;
let atBatchEnd: typeof import('./eventBatch').atBatchEnd;
let gap: number;

beforeEach(async () => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = () => {};
  });
  vi.resetModules();
  ({ perFrame, eventsHandled, atBatchEnd, GAP_MS: gap } = await import('./eventBatch'));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const drawFrame = () => frames.splice(0).forEach((cb) => cb(0));

describe('perFrame', () => {
  it('handles a burst in the next frame, in order, across the handlers of every kind', () => {
    const seen: string[] = [];
    const status = perFrame((n: number) => seen.push(`status ${n}`));
    const changed = perFrame(() => seen.push('changed'));
    status(1);
    changed(null);
    status(2);
    expect(seen).toEqual([]);
    expect(frames).toHaveLength(1);
    drawFrame();
    expect(seen).toEqual(['status 1', 'changed', 'status 2']);
    vi.runAllTimers();
    expect(seen).toHaveLength(3);
  });

  it('keeps a gap between batches, however fast the events come', async () => {
    const seen: number[] = [];
    const status = perFrame((n: number) => seen.push(n));
    status(1);
    drawFrame();
    status(2);
    status(3);
    const settled = eventsHandled();
    drawFrame();
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(gap - 1);
    expect([seen, frames.length]).toEqual([[1], 0]);
    vi.advanceTimersByTime(1);
    expect(frames).toHaveLength(1);
    drawFrame();
    await settled;
    expect(seen).toEqual([1, 2, 3]);
  });

  it('handles them without a frame (a hidden window) after a while, once', () => {
    const seen: number[] = [];
    const status = perFrame((n: number) => seen.push(n));
    status(1);
    vi.advanceTimersByTime(gap - 1);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([1]);
    drawFrame();
    expect(seen).toEqual([1]);
  });

  it('handles the events after one whose handler throws, and reports the error', () => {
    const seen: number[] = [];
    const status = perFrame((n: number) => {
      if (n === 1) throw new Error('bad payload');
      seen.push(n);
    });
    status(1);
    status(2);
    drawFrame();
    expect(seen).toEqual([2]);
    expect(() => vi.runAllTimers()).toThrow('bad payload');
  });

  it('runs what a handler leaves for the batch end once every event of the batch is handled', () => {
    const seen: string[] = [];
    let gathered: number[] = [];
    const status = perFrame((n: number) => {
      gathered.push(n);
      if (gathered.length === 1)
        atBatchEnd(() => {
          seen.push(`apply ${gathered.join(',')}`);
          gathered = [];
        });
    });
    const changed = perFrame(() => seen.push('changed'));
    status(1);
    changed(null);
    status(2);
    drawFrame();
    expect(seen).toEqual(['changed', 'apply 1,2']);
    atBatchEnd(() => seen.push('outside a batch: at once'));
    expect(seen.at(-1)).toBe('outside a batch: at once');
  });
});
