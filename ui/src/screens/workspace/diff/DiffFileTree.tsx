import { memo, useCallback, useEffect, useRef, type KeyboardEvent } from 'react';
import { statusMarks, type DiffTreeRow } from '../../../lib/diff';

// The changed files as a tree with one tab stop: the selected file row, or the first row.
export function DiffFileTree({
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
  const list = useRef<HTMLDivElement>(null);
  const rowKey = (r: DiffTreeRow) => `${r.kind}:${r.path}`;
  const currentAt = rows.findIndex((r) => r.kind === 'file' && r.path === current);
  const stop = currentAt >= 0 ? currentAt : 0;

  // The rows are the list's children, in order.
  const rowElement = (index: number) => (list.current?.children[index] as HTMLElement | undefined) ?? null;

  useEffect(() => {
    if (currentAt < 0) return;
    const el = rowElement(currentAt);
    if (!el) return;
    el.scrollIntoView?.({ block: 'nearest' });
    const focused = document.activeElement;
    if (focused && focused !== el && list.current?.contains(focused)) el.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, currentAt]);

  const fileIndexes = rows.flatMap((r, i) => (r.kind === 'file' ? [i] : []));

  const selectAt = (index: number | undefined) => {
    if (index === undefined) return;
    const row = rows[index];
    if (row && row.kind === 'file' && row.path !== current) onSelect(row.path);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>, index: number) => {
    const row = rows[index] as DiffTreeRow;
    switch (e.key) {
      case 'ArrowDown':
        selectAt(fileIndexes.find((i) => i > index) ?? fileIndexes[fileIndexes.length - 1]);
        break;
      case 'ArrowUp':
        selectAt(fileIndexes.findLast((i) => i < index) ?? fileIndexes[0]);
        break;
      case 'Home':
        selectAt(fileIndexes[0]);
        break;
      case 'End':
        selectAt(fileIndexes[fileIndexes.length - 1]);
        break;
      case 'ArrowRight':
        if (row.kind === 'dir' && row.collapsed) onToggle(row.path);
        else rowElement(index + 1)?.focus();
        break;
      case 'ArrowLeft': {
        if (row.kind === 'dir' && !row.collapsed) {
          onToggle(row.path);
          break;
        }
        const parent = row.path.slice(0, Math.max(0, row.path.lastIndexOf('/')));
        const at = parent ? rows.findIndex((r) => r.kind === 'dir' && r.path === parent) : -1;
        if (at >= 0) rowElement(at)?.focus();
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

  if (rows.length === 0) return <div className="px-3 py-2 text-zinc-500">No changes</div>;

  return (
    <div ref={list} role="tree" aria-label="Changed files" className="py-1 font-mono text-[12px]">
      {rows.map((row, index) => (
        <TreeRow
          key={rowKey(row)}
          row={row}
          index={index}
          selected={row.kind === 'file' && row.path === current}
          tabStop={index === stop}
          onKey={onRowKey}
          onClick={onRowClick}
        />
      ))}
    </div>
  );
}

const TreeRow = memo(function TreeRow({
  row,
  index,
  selected,
  tabStop,
  onKey,
  onClick,
}: {
  row: DiffTreeRow;
  index: number;
  selected: boolean;
  tabStop: boolean;
  onKey(e: KeyboardEvent<HTMLDivElement>, index: number): void;
  onClick(index: number): void;
}) {
  return (
    <div
      data-row={`${row.kind}:${row.path}`}
      role="treeitem"
      aria-level={row.depth + 1}
      aria-selected={row.kind === 'file' ? selected : undefined}
      aria-expanded={row.kind === 'dir' ? !row.collapsed : undefined}
      tabIndex={tabStop ? 0 : -1}
      title={row.kind === 'file' ? row.path : undefined}
      onClick={() => onClick(index)}
      onKeyDown={(e) => onKey(e, index)}
      style={{ paddingLeft: 6 + 12 * row.depth + (row.kind === 'file' ? 12 : 0) }}
      className={`flex h-6 cursor-default items-center gap-1.5 pr-2 outline-none select-none focus-visible:ring-2 focus-visible:ring-signal focus-visible:ring-inset ${
        selected
          ? 'bg-signal/10 text-zinc-900 dark:bg-signal/25 dark:text-zinc-50'
          : 'text-zinc-700 hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800'
      }`}
    >
      {row.kind === 'dir' ? (
        <>
          <span aria-hidden className="w-3 shrink-0 text-zinc-400">
            {row.collapsed ? '▸' : '▾'}
          </span>
          <span className="min-w-0 flex-1 truncate">{row.name}</span>
          {row.collapsed ? <span className="text-zinc-400">{row.files}</span> : null}
        </>
      ) : (
        <>
          <span className={`w-3 shrink-0 font-semibold ${statusMarks[row.entry.status].className}`}>
            {statusMarks[row.entry.status].mark}
          </span>
          <span className="min-w-0 flex-1 truncate">{row.name}</span>
          {row.entry.binary ? (
            <span className="text-zinc-400">bin</span>
          ) : (
            <span className="flex shrink-0 gap-1 tabular-nums">
              <span className="text-emerald-600 dark:text-emerald-400">+{row.entry.additions}</span>
              <span className="text-red-600 dark:text-red-400">−{row.entry.deletions}</span>
            </span>
          )}
        </>
      )}
    </div>
  );
});
