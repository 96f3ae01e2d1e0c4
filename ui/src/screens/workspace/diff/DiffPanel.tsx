import '@git-diff-view/react/styles/diff-view-pure.css';
import { DiffFile, DiffModeEnum, DiffView, SplitSide } from '@git-diff-view/react';
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { FileDiff, Workspace } from '../../../bridge';
import { ResizablePanel } from '../../../components/ResizablePanel';
import { Tooltip } from '../../../components/Tooltip';
import {
  ancestorsOf,
  diffBase,
  diffScopeKey,
  diffTreeRows,
  fileLanguage,
  initialScope,
  scopeFromKey,
  stepFile,
} from '../../../lib/diff';
import type { ReviewComment, ReviewSide } from '../../../lib/review';
import { useProjectsStore } from '../../../stores/projects';
import { commentsOf, useReviewCommentsStore } from '../../../stores/reviewComments';
import { settingsStore } from '../../../stores/settings';
import { useSystemDark } from '../useSystemDark';
import { DiffFileTree } from './DiffFileTree';
import { ReviewCommentForm } from './ReviewCommentForm';
import { ReviewPanel } from './ReviewPanel';
import { useDiffData } from './useDiffData';

type Mode = 'unified' | 'split';

// The diff model of a loaded file; none for a binary or too large one.
function diffModel(file: FileDiff | null, dark: boolean, mode: Mode): DiffFile | null {
  if (!file || file.binary || file.too_large) return null;
  const oldName = file.old_path ?? file.path;
  const model = new DiffFile(
    oldName,
    file.old_content ?? '',
    file.path,
    file.new_content ?? '',
    file.patch ? [file.patch] : [],
    fileLanguage(oldName),
    fileLanguage(file.path),
  );
  model.initTheme(dark ? 'dark' : 'light');
  model.init();
  if (mode === 'split') model.buildSplitDiffLines();
  else model.buildUnifiedDiffLines();
  return model;
}

const sideOf = (side: SplitSide): ReviewSide => (side === SplitSide.old ? 'old' : 'new');

function lineText(model: DiffFile, side: SplitSide, line: number): string {
  const plain = side === SplitSide.old ? model.getOldPlainLine(line) : model.getNewPlainLine(line);
  return (plain?.value ?? '').replace(/\r?\n$/, '');
}

const headerButton =
  'rounded-sm px-2 py-1 text-[12px] text-zinc-600 hover:bg-zinc-100 disabled:opacity-40 disabled:hover:bg-transparent dark:text-zinc-300 dark:hover:bg-zinc-800';

function CommentBox({ comment }: { comment: ReviewComment }) {
  return (
    <div className="mx-2 my-1 rounded-sm border border-zinc-300 bg-white px-2 py-1 font-sans text-[13px] dark:border-zinc-600 dark:bg-zinc-900">
      <div className="text-[11px] font-medium text-zinc-500 uppercase">comment</div>
      <p className="break-words whitespace-pre-wrap">{comment.text}</p>
    </div>
  );
}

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

  const rows = useMemo(() => diffTreeRows(data.entries, collapsed), [data.entries, collapsed]);
  const model = useMemo(() => diffModel(file, dark, mode), [file, dark, mode]);

  useLayoutEffect(() => {
    const el = scroller.current;
    const top = savedScroll.current;
    if (!el || !model || top <= 0) return;
    el.scrollTop = top;
    const frame = requestAnimationFrame(() => {
      if (el.scrollTop !== top) el.scrollTop = top;
    });
    return () => cancelAnimationFrame(frame);
  }, [model]);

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
  const changeScope = (key: string) => {
    fresh.current = true;
    savedScroll.current = 0;
    setScope(scopeFromKey(key, base));
  };

  const shownComments = useMemo(() => allComments.filter((c) => c.file === file?.path), [allComments, file]);
  const extendData = useMemo(() => {
    const oldFile: Record<string, { data: ReviewComment }> = {};
    const newFile: Record<string, { data: ReviewComment }> = {};
    for (const c of shownComments) (c.side === 'old' ? oldFile : newFile)[String(c.line)] = { data: c };
    return { oldFile, newFile };
  }, [shownComments]);

  const renderWidgetLine = useCallback(
    ({ side, lineNumber, diffFile, onClose }: { side: SplitSide; lineNumber: number; diffFile: DiffFile; onClose(): void }) =>
      file ? (
        <ReviewCommentForm
          onClose={onClose}
          onSave={(text) => {
            useReviewCommentsStore.getState().add(workspace.id, {
              file: file.path,
              side: sideOf(side),
              line: lineNumber,
              excerpt: lineText(diffFile, side, lineNumber),
              text,
            });
            onClose();
          }}
        />
      ) : null,
    [file, workspace.id],
  );
  const renderExtendLine = useCallback(({ data: comment }: { data: ReviewComment }) => <CommentBox comment={comment} />, []);

  const prev = stepFile(rows, data.selected, -1);
  const next = stepFile(rows, data.selected, 1);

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
  else if (model)
    body = (
      <DiffView<ReviewComment>
        diffFile={model}
        diffViewMode={mode === 'split' ? DiffModeEnum.Split : DiffModeEnum.Unified}
        diffViewTheme={dark ? 'dark' : 'light'}
        diffViewHighlight
        diffViewWrap={false}
        diffViewFontSize={12}
        diffViewAddWidget
        extendData={extendData}
        renderWidgetLine={renderWidgetLine}
        renderExtendLine={renderExtendLine}
      />
    );

  const modeButton = (m: Mode) => (
    <button
      type="button"
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={`${headerButton} ${mode === m ? 'font-medium text-signal dark:text-signal' : ''}`}
    >
      {m}
    </button>
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-b-md border border-t-0 border-zinc-200 bg-white dark:border-zinc-800 dark:bg-zinc-950">
      <div className="flex items-center gap-2 border-b border-zinc-200 px-3 py-1.5 dark:border-zinc-800">
        <span className="text-[12px] font-medium text-zinc-500 uppercase">Diff</span>
        <select
          aria-label="Compare"
          value={diffScopeKey(scope)}
          onChange={(e) => changeScope(e.target.value)}
          className="max-w-[28rem] min-w-0 truncate rounded-sm border border-zinc-300 bg-white px-1.5 py-0.5 text-[12px] dark:border-zinc-700 dark:bg-zinc-900"
        >
          <option value={diffScopeKey({ kind: 'base', base })}>Working tree vs {base}</option>
          <option value="head">Working tree vs HEAD</option>
          {data.commits.map((c) => (
            <option key={c.sha} value={diffScopeKey({ kind: 'commit', sha: c.sha })}>
              {c.sha.slice(0, 7)} {c.subject} · {c.age}
            </option>
          ))}
        </select>
        <span className="flex-1" />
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
      <div className="flex min-h-0 flex-1">
        <ResizablePanel
          panel="diff-files"
          edge="right"
          label="Resize the file list"
          className="min-h-0 border-r border-zinc-200 dark:border-zinc-800"
        >
          <div className="h-full overflow-auto">
            <DiffFileTree rows={rows} current={data.selected} onSelect={select} onToggle={toggle} />
          </div>
        </ResizablePanel>
        <div className="relative min-h-0 min-w-0 flex-1">
          <div ref={scroller} data-diff-area data-diff-file={file?.path} className="h-full overflow-auto">
            {data.error ? <p className="p-4 break-words whitespace-pre-wrap text-red-600 dark:text-red-400">{data.error}</p> : null}
            {body}
          </div>
          {data.loading ? (
            <span className="pointer-events-none absolute right-3 bottom-2 rounded-sm bg-white/90 px-1.5 text-[12px] text-zinc-500 dark:bg-zinc-900/90">
              loading…
            </span>
          ) : null}
        </div>
        <ResizablePanel
          panel="diff-review"
          edge="left"
          label="Resize the review panel"
          className="min-h-0 border-l border-zinc-200 dark:border-zinc-800"
        >
          <ReviewPanel workspace={workspace} comments={allComments} onJump={select} />
        </ResizablePanel>
      </div>
    </div>
  );
}

