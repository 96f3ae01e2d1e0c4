import { useEffect, useMemo, useRef, useState } from 'react';
import type { DiffEntry } from '../../../bridge';
import { diffTree, diffTreeWork, treeRows, treeRowsWork, type DiffTree, type DiffTreeRow } from '../../../lib/diff';
import { runInSlices } from '../../../lib/slices';
import { measure, useCommitMeasure } from './marks';

// Lists up to this long are built in the render that shows them, and matched with the list before
// in one go (a few milliseconds at most).
export const builtAtOnce = 2000;

const empty = diffTree([]);

const measureSlice = (start: number, end: number) => measure('tree', start, end);

interface Built {
  tree: DiffTree;
  rows: DiffTreeRow[];
  collapsed: ReadonlySet<string>;
}

function* treeAndRows(entries: readonly DiffEntry[], previous: DiffTree | null, collapsed: ReadonlySet<string>) {
  const tree = yield* diffTreeWork(entries, previous);
  const rows = yield* treeRowsWork(tree, collapsed);
  return { tree, rows, collapsed };
}

// The rows of the changed files' tree. A long list's tree and rows are built in slices that give
// the page's thread back to keys and frames between them; the rows of the list before stay drawn
// until the new ones are whole, and a newer list stops the build of an older one. Each build
// reuses the order of the folders the last built tree had alike; folding a folder only makes the
// rows again.
export function useDiffRows(entries: readonly DiffEntry[], collapsed: ReadonlySet<string>): DiffTreeRow[] {
  const last = useRef<DiffTree | null>(null);
  const built = useRef<Built | null>(null);
  const collapsedNow = useRef(collapsed);
  collapsedNow.current = collapsed;
  const small = entries.length <= builtAtOnce;
  const atOnce = useMemo(() => (small ? (last.current = diffTree(entries, last.current)) : null), [entries, small]);
  const [version, setVersion] = useState(0);
  const drawing = useCommitMeasure('rows-commit', version);
  useEffect(() => {
    if (small) return;
    let live = true;
    void runInSlices(treeAndRows(entries, last.current, collapsedNow.current), {
      cancelled: () => !live,
      onSlice: measureSlice,
    }).then((done) => {
      if (!live || !done) return;
      last.current = done.tree;
      built.current = done;
      drawing();
      setVersion((v) => v + 1);
    });
    return () => {
      live = false;
    };
  }, [entries, small, drawing]);
  const tree = atOnce ?? last.current ?? empty;
  return useMemo(() => {
    const b = built.current;
    return b && b.tree === tree && b.collapsed === collapsed ? b.rows : treeRows(tree, collapsed);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tree, collapsed, version]);
}
