import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import type { CommitEntry, Workspace } from '../../../bridge';
import { Tooltip } from '../../../components/Tooltip';
import {
  ancestorsOf,
  diffBase,
  diffScopeKey,
  initialScope,
  scopeFromKey,
  stepFile,
} from '../../../lib/diff';
import { visibleName } from '../../../lib/names';
import { useProjectsStore } from '../../../stores/projects';
import { commentsOf, useReviewCommentsStore } from '../../../stores/reviewComments';
import { settingsStore } from '../../../stores/settings';
import { useSystemDark } from '../useSystemDark';
import { DiffColumn } from './DiffColumn';
import { DiffFileTree } from './DiffFileTree';
import { DiffLines, type Mode, type NewComment } from './DiffLines';
import { ReviewPanel } from './ReviewPanel';
import { useDiffColumns } from './useDiffColumns';
import { useDiffData } from './useDiffData';
import { useDiffRows } from './useDiffRows';

// The colour stays apart from the shape: two text colours on one element are settled by the
// style sheet's order, not the class list's, so the active mode names only its own.
const headerShape =
  'rounded-sm px-2 py-1 text-[12px] hover:bg-zinc-100 disabled:opacity-40 disabled:hover:bg-transparent dark:hover:bg-zinc-800';
const headerColour = 'text-zinc-600 dark:text-zinc-300';
const headerButton = `${headerShape} ${headerColour}`;

// A click on a file's row in a file list opened over the diff has chosen what to look at.
const choseFile = (e: MouseEvent) => !!(e.target as Element).closest('[role=treeitem]:not([aria-expanded])');

export default function DiffPanel({ workspace }: { workspace: Workspace }) {
  const project = useProjectsStore((s) => s.projects.find((p) => p.id === workspace.project_id));
  const base = diffBase(workspace, project);
  const [scope, setScope] = useState(() => initialScope(settingsStore.getState().values, base));
  const [mode, setMode] = useState<Mode>('unified');
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const dark = useSystemDark();
  const allComments = useReviewCommentsStore((s) => commentsOf(s, workspace.id));

  // A reload of the file shown keeps its place; another file, or another scope, starts at the top.
  const scroller = useRef<HTMLDivElement>(null);
  const savedScroll = useRef(0);
  const fresh = useRef(true);
  const onFileLoad = useCallback((same: boolean) => {
    savedScroll.current = !fresh.current && same ? (scroller.current?.scrollTop ?? 0) : 0;
    fresh.current = false;
  }, []);
  const data = useDiffData(workspace.path, base, scope, onFileLoad);
  const { file } = data;

  const rows = useDiffRows(data.entries, collapsed);
  const drawable = file && !file.binary && !file.too_large ? file : null;

  useLayoutEffect(() => {
    const el = scroller.current;
    const top = savedScroll.current;
    if (!el || !drawable || top <= 0) return;
    el.scrollTop = top;
    const frame = requestAnimationFrame(() => {
      if (el.scrollTop !== top) el.scrollTop = top;
    });
    return () => cancelAnimationFrame(frame);
  }, [drawable]);

  const select = useCallback(
    (path: string) => {
      fresh.current = true;
      savedScroll.current = 0;
      const above = ancestorsOf(path);
      setCollapsed((shut) => (above.some((a) => shut.has(a)) ? new Set([...shut].filter((a) => !above.includes(a))) : shut));
      data.select(path);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [data.select],
  );
  const toggle = useCallback((folder: string) => {
    setCollapsed((shut) => {
      const next = new Set(shut);
      if (!next.delete(folder)) next.add(folder);
      return next;
    });
  }, []);
  const changeScope = useCallback(
    (key: string) => {
      fresh.current = true;
      savedScroll.current = 0;
      setScope(scopeFromKey(key, base));
    },
    [base],
  );

  const shownComments = useMemo(() => allComments.filter((c) => c.file === file?.path), [allComments, file]);
  const addComment = useCallback(
    (c: NewComment) => {
      if (file) useReviewCommentsStore.getState().add(workspace.id, { file: file.path, ...c });
    },
    [file, workspace.id],
  );

  // The side columns give way to the diff as the row narrows; a folded one opens over it.
  const row = useRef<HTMLDivElement>(null);
  const columns = useDiffColumns(row, mode);
  const closeColumn = columns.close;
  const jump = useCallback(
    (path: string) => {
      closeColumn();
      select(path);
    },
    [closeColumn, select],
  );

  // Each a walk over the rows, tens of thousands in a long list: not again for a render that
  // changed neither (a column's drag renders the panel on every move).
  const [prev, next] = useMemo(
    () => [stepFile(rows, data.selected, -1), stepFile(rows, data.selected, 1)],
    [rows, data.selected],
  );

  let body: ReactNode = null;
  if (!data.error && !data.entry) body = <p className="p-4 text-zinc-500">Select a file</p>;
  else if (file?.binary) body = <p className="p-4 text-zinc-500">Binary file</p>;
  else if (file?.too_large)
    body = (
      <div className="flex items-center gap-3 p-4 text-zinc-500">
        <span>Very long diff</span>
        <button type="button" className={headerButton} onClick={data.loadAnyway}>
          Load anyway
        </button>
      </div>
    );
  else if (drawable)
    body = (
      <DiffLines
        key={drawable.path}
        file={drawable}
        mode={mode}
        dark={dark}
        comments={shownComments}
        scroller={scroller}
        onComment={addComment}
      />
    );

  const modeButton = (m: Mode) => (
    <button
      type="button"
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={`${headerShape} ${mode === m ? 'font-medium text-signal-text' : headerColour}`}
    >
      {m}
    </button>
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-b-md border border-t-0 border-zinc-200 bg-white dark:border-zinc-800 dark:bg-zinc-950">
      {/* The buttons go under the scope's choice where the panel is too narrow for one line. */}
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 border-b border-zinc-200 px-3 py-1.5 dark:border-zinc-800">
        <span className="text-[12px] font-medium text-zinc-500 uppercase">Diff</span>
        <ScopeSelect scope={diffScopeKey(scope)} base={base} commits={data.commits} onChange={changeScope} />
        <div className="ml-auto flex items-center gap-2">
          {modeButton('unified')}
          {modeButton('split')}
          <Tooltip label="Previous file">
            <button type="button" className={headerButton} disabled={prev === null} onClick={() => prev && select(prev)}>
              ↑ prev
            </button>
          </Tooltip>
          <Tooltip label="Next file">
            <button type="button" className={headerButton} disabled={next === null} onClick={() => next && select(next)}>
              next ↓
            </button>
          </Tooltip>
          <Tooltip label="Refresh">
            <button type="button" aria-label="Refresh" className={headerButton} onClick={data.refresh}>
              ↻
            </button>
          </Tooltip>
        </div>
      </div>
      <div ref={row} className="relative flex min-h-0 flex-1">
        <DiffColumn
          {...columns.files}
          edge="right"
          name="file list"
          strip={`Files ${data.entries.length}`}
          className="border-r border-zinc-200 dark:border-zinc-800"
        >
          <div
            className="h-full"
            onClick={(e) => {
              if (columns.open && choseFile(e)) closeColumn();
            }}
          >
            <DiffFileTree rows={rows} current={data.selected} onSelect={select} onToggle={toggle} />
          </div>
        </DiffColumn>
        <div className="relative min-h-0 min-w-0 flex-1">
          {/* A layer of its own with its layout held inside: WebKit scrolls it without painting or
              laying out the rest of the window again. A Tab stop, so that the arrow and page keys
              scroll it as the web view scrolls any focused box; its ring is a layer over it, where
              neither the panel's clip nor the lines cover it. */}
          <div
            ref={scroller}
            data-diff-area
            data-diff-file={file?.path}
            tabIndex={0}
            role="region"
            aria-label={file ? `Changes of ${visibleName(file.path)}` : 'Changes'}
            className="peer relative h-full overflow-auto [overflow-anchor:none] [contain:strict] will-change-transform focus-visible:outline-none"
          >
            {data.error ? <p className="p-4 break-words whitespace-pre-wrap text-red-600 dark:text-red-400">{data.error}</p> : null}
            {body}
          </div>
          <div
            aria-hidden
            className="pointer-events-none absolute inset-0 hidden outline-2 -outline-offset-2 outline-signal peer-focus-visible:block"
          />
          {data.loading ? (
            <span className="pointer-events-none absolute right-3 bottom-2 rounded-sm bg-white/90 px-1.5 text-[12px] text-zinc-500 dark:bg-zinc-900/90">
              loading…
            </span>
          ) : null}
        </div>
        <DiffColumn
          {...columns.review}
          edge="left"
          name="review panel"
          strip={`Comments ${allComments.length}`}
          className="border-l border-zinc-200 dark:border-zinc-800"
        >
          <ReviewPanel workspace={workspace} comments={allComments} onJump={jump} />
        </DiffColumn>
      </div>
    </div>
  );
}


// The choice of what the diff compares with. The select keeps the option the user picked itself
// (React sets it only when it mounts): a controlled select is set back to its value prop by every
// commit that draws it, so a commit landing between a pick and its change event (another answer
// handled in that gap) would undo the pick before the handler reads it. It is drawn again only
// when its options change.
const ScopeSelect = memo(function ScopeSelect({
  scope,
  base,
  commits,
  onChange,
}: {
  scope: string;
  base: string;
  commits: CommitEntry[];
  onChange(key: string): void;
}) {
  return (
    <select
      aria-label="Compare"
      defaultValue={scope}
      onChange={(e) => onChange(e.target.value)}
      className="max-w-[28rem] min-w-0 truncate rounded-sm border border-zinc-300 bg-white px-1.5 py-0.5 text-[12px] dark:border-zinc-700 dark:bg-zinc-900"
    >
      <option value={diffScopeKey({ kind: 'base', base })}>Working tree vs {visibleName(base)}</option>
      <option value="head">Working tree vs HEAD</option>
      {commits.map((c) => (
        <option key={c.sha} value={diffScopeKey({ kind: 'commit', sha: c.sha })}>
          {c.sha.slice(0, 7)} {visibleName(c.subject)} · {c.age}
        </option>
      ))}
    </select>
  );
});
