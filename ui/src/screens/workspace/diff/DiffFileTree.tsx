import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { statusMarks, type DiffTreeRow } from '../../../lib/diff';
import { drawnRange } from '../../../lib/diffRows';
import { visibleName } from '../../../lib/names';
import { Name } from '../../../components/Name';
import { raisedQuiet } from '../../../components/quietText';
import { useScrollViewport, type Viewport } from './useScrollViewport';

// Every row is this tall, so the tree draws only the rows in view (and a few around them): a
// list of a thousand files costs what a screenful does.
const rowHeight = 24;
const padding = 4;
// Rows drawn beyond each edge of the view, drawn again only once the view leaves them.
const margin = 10 * rowHeight;
const fallbackViewport = 800;

// The scroll offset that brings a row into view at the nearest edge, or null when it is in view
// (or the view has no size yet). Worked out from the view followed from the scroller's events,
// so a step to a row in view reads no layout.
function revealTop(index: number, view: Viewport): number | null {
  if (view.height === 0) return null;
  const top = padding + index * rowHeight;
  if (top < view.top) return top;
  if (top + rowHeight > view.top + view.height) return top + rowHeight - view.height;
  return null;
}

// The changed files as a tree with one tab stop: the selected file row, or the first row. The
// tab stop's row and the focused row stay in the page when they scroll out of view. Drawn again
// only when its rows or the selection change, not when the diff beside it loads.
export const DiffFileTree = memo(function DiffFileTree({
  rows,
  current,
  onSelect,
  onToggle,
}: {
  rows: DiffTreeRow[];
  current: string | null;
  onSelect(path: string): void;
  onToggle(folder: string): void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const rowKey = (r: DiffTreeRow) => `${r.kind}:${r.path}`;
  const currentAt = rows.findIndex((r) => r.kind === 'file' && r.path === current);
  const stop = currentAt >= 0 ? currentAt : 0;

  const [view, refresh] = useScrollViewport(scroller, list);
  const [focused, setFocused] = useState<number | null>(null);
  const pendingFocus = useRef<number | null>(null);

  // A new selection (or its row moved by a new list) is brought into view by the render that
  // draws it: the rows are drawn where the scroller is about to be, not once where it was and
  // again after it moved.
  // A list shorter than the one before has the scroller clamped at its end by the next layout:
  // the view is taken where it will be, so that a row already there is not scrolled to (which
  // would lay the page out at once).
  const revealed = useRef<{ current: string | null; at: number } | null>(null);
  const moved = revealed.current === null || revealed.current.current !== current || revealed.current.at !== currentAt;
  const height = rows.length * rowHeight + 2 * padding;
  const atTop = Math.max(0, Math.min(view.top, height - view.height));
  const scrollTo = moved && currentAt >= 0 ? revealTop(currentAt, { ...view, top: atTop }) : null;

  const offsets = useMemo(() => {
    const out = new Array<number>(rows.length + 1);
    for (let i = 0; i <= rows.length; i++) out[i] = i * rowHeight;
    return out;
  }, [rows.length]);
  const drawn = useRef<{ offsets: readonly number[]; range: [number, number] } | null>(null);
  const kept = drawn.current?.offsets === offsets ? drawn.current.range : null;
  const [start, end] = drawnRange(offsets, kept, (scrollTo ?? atTop) - padding, view.height || fallbackViewport, margin);
  drawn.current = { offsets, range: [start, end] };
  const shown: number[] = [];
  for (const extra of [stop, focused])
    if (extra !== null && extra < rows.length && (extra < start || extra >= end) && !shown.includes(extra)) shown.push(extra);
  for (let i = start; i < end; i++) shown.push(i);

  const rowElement = (index: number) => list.current?.querySelector<HTMLElement>(`[data-index="${index}"]`) ?? null;

  const scrollTree = (top: number | null) => {
    const el = scroller.current;
    if (!el || top === null) return;
    el.scrollTop = top;
    refresh();
  };
  const reveal = (index: number) => scrollTree(revealTop(index, view));
  // The scroller follows the focus through `reveal`, not through the focus's own scrolling.
  const focusRow = (index: number) => {
    if (index < 0 || index >= rows.length) return;
    reveal(index);
    const el = rowElement(index);
    if (el) el.focus({ preventScroll: true });
    else {
      pendingFocus.current = index;
      setFocused(index);
    }
  };
  useLayoutEffect(() => {
    const at = pendingFocus.current;
    if (at === null) return;
    pendingFocus.current = null;
    rowElement(at)?.focus({ preventScroll: true });
  });

  // Once the view has a size: a selection made before it is revealed when it gets one.
  useLayoutEffect(() => {
    if (!moved || (currentAt >= 0 && view.height === 0)) return;
    revealed.current = { current, at: currentAt };
    scrollTree(scrollTo);
  });
  useEffect(() => {
    if (currentAt < 0) return;
    const focusedNow = document.activeElement;
    if (focusedNow && list.current?.contains(focusedNow) && focusedNow !== rowElement(currentAt)) focusRow(currentAt);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, currentAt]);

  // Plain loops: a list has tens of thousands of rows, and each new list comes through here.
  const fileIndexes = useMemo(() => {
    const out: number[] = [];
    for (let i = 0; i < rows.length; i++) if ((rows[i] as DiffTreeRow).kind === 'file') out.push(i);
    return out;
  }, [rows]);

  const selectAt = (index: number | undefined) => {
    if (index === undefined) return;
    const row = rows[index];
    if (row && row.kind === 'file' && row.path !== current) onSelect(row.path);
  };
  // A key that selects another row takes the focus there before the render, while the page's
  // layout is still clean; the effect that follows the selection then finds the focus in place.
  const stepTo = (index: number | undefined) => {
    if (index === undefined) return;
    selectAt(index);
    if (rows[index]?.kind === 'file') focusRow(index);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>, index: number) => {
    const row = rows[index] as DiffTreeRow;
    switch (e.key) {
      case 'ArrowDown':
        stepTo(fileIndexes.find((i) => i > index) ?? fileIndexes[fileIndexes.length - 1]);
        break;
      case 'ArrowUp':
        stepTo(fileIndexes.findLast((i) => i < index) ?? fileIndexes[0]);
        break;
      case 'Home':
        stepTo(fileIndexes[0]);
        break;
      case 'End':
        stepTo(fileIndexes[fileIndexes.length - 1]);
        break;
      case 'ArrowRight':
        if (row.kind === 'dir' && row.collapsed) onToggle(row.path);
        else focusRow(index + 1);
        break;
      case 'ArrowLeft': {
        if (row.kind === 'dir' && !row.collapsed) {
          onToggle(row.path);
          break;
        }
        const parent = row.path.slice(0, Math.max(0, row.path.lastIndexOf('/')));
        const at = parent ? rows.findIndex((r) => r.kind === 'dir' && r.path === parent) : -1;
        if (at >= 0) focusRow(at);
        break;
      }
      case 'Enter':
      case ' ':
        if (row.kind === 'dir') onToggle(row.path);
        else selectAt(index);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  // Rows are drawn once each and again only when they change, so that a step through a long
  // list redraws two rows and not all of them.
  const keyRef = useRef(onKeyDown);
  keyRef.current = onKeyDown;
  const clickRef = useRef((index: number) => {
    void index;
  });
  clickRef.current = (index: number) => {
    const row = rows[index] as DiffTreeRow;
    if (row.kind === 'dir') onToggle(row.path);
    else selectAt(index);
  };
  const onRowKey = useCallback((e: KeyboardEvent<HTMLDivElement>, index: number) => keyRef.current(e, index), []);
  const onRowClick = useCallback((index: number) => clickRef.current(index), []);
  const onRowFocus = useCallback((index: number) => setFocused(index), []);

  return (
    // Its own layer, its layout held inside, as the diff's scroller.
    <div ref={scroller} className="relative h-full overflow-auto [overflow-anchor:none] [contain:strict] will-change-transform">
      {rows.length === 0 ? (
        <div className="px-3 py-2 text-zinc-500">No changes</div>
      ) : (
        <div
          ref={list}
          role="tree"
          aria-label="Changed files"
          data-files={fileIndexes.length}
          className="relative font-mono text-[12px]"
          style={{ height }}
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
          }}
        >
          {shown.map((index) => {
            const row = rows[index] as DiffTreeRow;
            return (
              <TreeRow
                key={rowKey(row)}
                row={row}
                index={index}
                selected={row.kind === 'file' && row.path === current}
                tabStop={index === stop}
                onKey={onRowKey}
                onClick={onRowClick}
                onFocus={onRowFocus}
              />
            );
          })}
        </div>
      )}
    </div>
  );
});

const TreeRow = memo(function TreeRow({
  row,
  index,
  selected,
  tabStop,
  onKey,
  onClick,
  onFocus,
}: {
  row: DiffTreeRow;
  index: number;
  selected: boolean;
  tabStop: boolean;
  onKey(e: KeyboardEvent<HTMLDivElement>, index: number): void;
  onClick(index: number): void;
  onFocus(index: number): void;
}) {
  const quiet = selected ? raisedQuiet : 'text-quiet';
  return (
    <div
      data-row={`${row.kind}:${row.path}`}
      data-index={index}
      role="treeitem"
      aria-level={row.depth + 1}
      aria-selected={row.kind === 'file' ? selected : undefined}
      aria-expanded={row.kind === 'dir' ? !row.collapsed : undefined}
      tabIndex={tabStop ? 0 : -1}
      title={row.kind === 'file' ? visibleName(row.path) : undefined}
      onClick={() => onClick(index)}
      onKeyDown={(e) => onKey(e, index)}
      onFocus={() => onFocus(index)}
      style={{ top: padding + index * rowHeight, paddingLeft: 6 + 12 * row.depth + (row.kind === 'file' ? 12 : 0) }}
      className={`absolute inset-x-0 flex h-6 cursor-default items-center gap-1.5 pr-2 outline-none select-none focus-visible:ring-2 focus-visible:ring-signal focus-visible:ring-inset ${
        selected
          ? 'bg-signal/10 text-zinc-900 dark:bg-signal/25 dark:text-zinc-50'
          : 'text-zinc-700 hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800'
      }`}
    >
      {row.kind === 'dir' ? (
        <>
          <span aria-hidden className="w-3 shrink-0 text-faint">
            {row.collapsed ? '▸' : '▾'}
          </span>
          <Name className="min-w-0 flex-1 truncate">{row.name}</Name>
          {row.collapsed ? <span className={quiet}>{row.files}</span> : null}
        </>
      ) : (
        <>
          <span className={`w-3 shrink-0 font-semibold ${statusMarks[row.entry.status].className}`}>
            {statusMarks[row.entry.status].mark}
          </span>
          <Name className="min-w-0 flex-1 truncate">{row.name}</Name>
          {row.entry.binary ? (
            <span className={quiet}>bin</span>
          ) : (
            <span className="flex shrink-0 gap-1 tabular-nums">
              <span className="text-added">+{row.entry.additions}</span>
              <span className="text-removed">−{row.entry.deletions}</span>
            </span>
          )}
        </>
      )}
    </div>
  );
});
