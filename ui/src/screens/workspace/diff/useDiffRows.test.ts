import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { DiffEntry } from '../../../bridge';
import { diffTreeRows } from '../../../lib/diff';
import { diffEntry } from '../../../test/fixtures';
import { builtAtOnce, useDiffRows } from './useDiffRows';

// A build's output: `n` files in folders of 200, under `root`.
const list = (root: string, n: number) =>
  Array.from({ length: n }, (_, i) => diffEntry(`${root}/m${Math.floor(i / 200)}/f${i % 200}.ts`));

const paths = (rows: { path: string }[]) => rows.map((r) => r.path);

describe('useDiffRows', () => {
  it('draws a short list at once and a long one once built, keeping the rows before until then', async () => {
    const small = list('src', 3);
    const big = [...small, ...list('out', builtAtOnce * 3)];
    const none = new Set<string>();
    const { result, rerender } = renderHook(({ entries, collapsed }) => useDiffRows(entries, collapsed), {
      initialProps: { entries: small as DiffEntry[], collapsed: none as ReadonlySet<string> },
    });
    expect(result.current).toEqual(diffTreeRows(small, none));
    rerender({ entries: big, collapsed: none });
    // Not built in the render that got it: the short list's rows stay drawn.
    expect(result.current).toEqual(diffTreeRows(small, none));
    await waitFor(() => expect(result.current).toHaveLength(diffTreeRows(big, none).length));
    expect(result.current).toEqual(diffTreeRows(big, none));
    // Folding a folder makes the rows again from the same tree, at once.
    const shut = new Set(['out']);
    rerender({ entries: big, collapsed: shut });
    expect(result.current).toEqual(diffTreeRows(big, shut));
  });

  it('ends with the newest list when lists come faster than they are built, and a fold made meanwhile', async () => {
    const none = new Set<string>();
    const lists = [list('a', builtAtOnce * 3), list('b', builtAtOnce * 4), list('c', builtAtOnce * 2)];
    const { result, rerender } = renderHook(({ entries, collapsed }) => useDiffRows(entries, collapsed), {
      initialProps: { entries: [] as DiffEntry[], collapsed: none as ReadonlySet<string> },
    });
    act(() => {
      for (const entries of lists) rerender({ entries, collapsed: none });
    });
    const shut = new Set(['c/m1']);
    rerender({ entries: lists[2] as DiffEntry[], collapsed: shut });
    await waitFor(() => expect(paths(result.current)[0]).toBe('c'));
    expect(result.current).toEqual(diffTreeRows(lists[2] as DiffEntry[], shut));
    // No older build lands later.
    await new Promise((r) => setTimeout(r, 50));
    expect(result.current).toEqual(diffTreeRows(lists[2] as DiffEntry[], shut));
  });
});
