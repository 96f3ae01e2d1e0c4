import './syntaxColours.css';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import type { FileDiff } from '../../../bridge';
import { fileLanguage } from '../../../lib/diff';
import {
  cutMark,
  diffRows,
  drawnRange,
  hiddenGaps,
  parsePatch,
  rowOffsets,
  viewRange,
  widestLine,
  windowRange,
  withOpenGaps,
  type DiffRow,
  type NoteItem,
  type PatchLine,
} from '../../../lib/diffRows';
import type { ReviewComment, ReviewSide } from '../../../lib/review';
import type { Token } from './highlighter';
import { ReviewCommentForm } from './ReviewCommentForm';
import { SideSyntax } from './syntax';
import { useScrollViewport } from './useScrollViewport';

export type Mode = 'unified' | 'split';

// Every line and hunk row is this tall (no wrapping), so only rows with comments need measuring.
const rowHeight = 20;
// Rows are drawn this many pixels beyond each edge of the view, in idle time after the frame that
// brought the view there, and drawn again only once the view leaves them. A wider margin mounts
// and paints more rows at each redraw than a long fast scroll gains from it. The lines beyond are
// coloured in idle time too (`useIdleDrawing`).
const margin = 240;
// The viewport assumed before the scroller has a size.
const fallbackViewport = 1000;
const tabWidth = 4;

type Row = DiffRow<ReviewComment>;
type Draft = { side: ReviewSide; line: number; excerpt: string };

export interface NewComment {
  side: ReviewSide;
  line: number;
  excerpt: string;
  text: string;
}

// Until a comment row has been measured: its boxes and the form at their usual heights.
const estimate = (row: Extract<Row, { kind: 'notes' }>) =>
  8 + [...row.old, ...row.new].reduce((h, item) => h + (item.kind === 'draft' ? 104 : 56), 0);

const lineNumberWidth = (hunks: ReturnType<typeof parsePatch>) => {
  let most = 0;
  for (const hunk of hunks) for (const l of hunk.lines) most = Math.max(most, l.old ?? 0, l.new ?? 0);
  return Math.max(3, String(most).length);
};

interface Syntax {
  old: SideSyntax;
  new: SideSyntax;
}

// A file's diff, windowed: only the rows in view of `scroller` and a few around them are in the
// page. Comment rows are measured as they are drawn and the row offsets follow their heights.
// A step through the file list redraws the panel around it, not the diff.
export const DiffLines = memo(function DiffLines({
  file,
  mode,
  dark,
  comments,
  scroller,
  onComment,
}: {
  file: FileDiff;
  mode: Mode;
  dark: boolean;
  comments: ReviewComment[];
  scroller: RefObject<HTMLDivElement | null>;
  onComment(comment: NewComment): void;
}) {
  const parsed = useMemo(() => parsePatch(file.patch), [file.patch]);
  const syntax = useMemo<Syntax>(() => {
    const oldName = file.old_path ?? file.path;
    return {
      old: new SideSyntax(file.old_content, parsed, 'old', fileLanguage(oldName)),
      new: new SideSyntax(file.new_content, parsed, 'new', fileLanguage(file.path)),
    };
  }, [file, parsed]);
  // The unchanged lines between hunks can be shown when both files are known.
  const [open, setOpen] = useState<ReadonlySet<number>>(() => new Set());
  const gaps = useMemo(
    () => (syntax.old.whole && syntax.new.whole ? hiddenGaps(parsed, syntax.old.count, syntax.new.count) : []),
    [parsed, syntax],
  );
  const hunks = useMemo(() => withOpenGaps(parsed, gaps, open, (n) => syntax.new.text(n)), [parsed, gaps, open, syntax]);
  const hidden = useMemo(() => gaps.map((g, i) => (open.has(i) ? 0 : g.count)), [gaps, open]);
  const openGap = useCallback((gap: number) => setOpen((was) => new Set(was).add(gap)), []);
  const [draft, setDraft] = useState<Draft | null>(null);
  const rows = useMemo(() => diffRows(hunks, mode, comments, draft, hidden), [hunks, mode, comments, draft, hidden]);

  const [measured, setMeasured] = useState<ReadonlyMap<string, number>>(() => new Map());
  const offsets = useMemo(
    () => rowOffsets(rows, (row) => (row.kind === 'notes' ? (measured.get(row.key) ?? estimate(row)) : rowHeight)),
    [rows, measured],
  );
  const onMeasure = useCallback((key: string, height: number) => {
    setMeasured((known) => (height <= 0 || known.get(key) === height ? known : new Map(known).set(key, height)));
  }, []);

  const body = useRef<HTMLDivElement>(null);
  const [view] = useScrollViewport(scroller, body);

  // A frame that moves the view mounts only the rows it brings into view and colours none: those
  // it draws plain, and the idle work after it colours them, then draws the margin around the
  // view. A fresh draw (another file, mode, comment or opened gap) colours the rows in view first.
  const drawn = useRef<{ offsets: readonly number[]; range: [number, number]; top: number; moving: -1 | 0 | 1 } | null>(null);
  const [grown, setGrown] = useState<{ offsets: readonly number[]; top: number } | null>(null);
  const [, setColoured] = useState(0);
  const height = view.height || fallbackViewport;
  const was = drawn.current;
  const kept = was?.offsets === offsets ? was.range : null;
  const moving = !was || view.top === was.top ? (was?.moving ?? 0) : view.top > was.top ? 1 : -1;
  const inView = windowRange(offsets, view.top, height, 0);
  const around = drawnRange(offsets, null, view.top, height, margin, moving);
  let [start, end] = viewRange(offsets, kept, view.top, height, margin);
  if (grown?.offsets === offsets && grown.top === view.top) [start, end] = [Math.min(start, around[0]), Math.max(end, around[1])];
  drawn.current = { offsets, range: [start, end], top: view.top, moving };
  if (!kept) colourRows(rows, inView[0], inView[1], syntax);
  const grow = useCallback(() => setGrown({ offsets, top: view.top }), [offsets, view.top]);
  const redraw = useCallback(() => setColoured((n) => n + 1), []);
  useIdleDrawing(rows, syntax, [start, end], inView, around, moving, grow, redraw);

  const openDraft = useCallback((side: ReviewSide, line: PatchLine) => {
    const no = side === 'old' ? line.old : line.new;
    if (no !== null) setDraft({ side, line: no, excerpt: line.text });
  }, []);
  const closeDraft = useCallback(() => setDraft(null), []);
  // The line under the pointer, as its row's key and the half in split mode ("" in unified): only
  // that line carries the "+" that opens a comment, instead of one button on every drawn line.
  const [hover, setHover] = useState('');
  const onHover = useCallback((e: MouseEvent) => {
    const target = e.target as Element;
    const row = target.closest?.('[data-row]');
    const half = target.closest?.('[data-half]')?.getAttribute('data-half') ?? '';
    setHover(row ? `${row.getAttribute('data-row')}|${half}` : '');
  }, []);
  const onLeave = useCallback(() => setHover(''), []);
  const [hoverKey, hoverHalf] = hover.split('|') as [string, string | undefined];
  const onCommentRef = useRef(onComment);
  onCommentRef.current = onComment;
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const saveDraft = useCallback((text: string) => {
    const at = draftRef.current;
    if (!at) return;
    onCommentRef.current({ ...at, text });
    setDraft(null);
  }, []);

  const draftAt = draft ? rows.findIndex((r) => r.kind === 'notes' && [...r.old, ...r.new].some((i) => i.kind === 'draft')) : -1;
  const drawRow = (row: Row) =>
    row.kind === 'notes' ? (
      <NotesRow
        key={row.key}
        row={row}
        split={mode === 'split'}
        width={view.width}
        onMeasure={onMeasure}
        onSave={saveDraft}
        onClose={closeDraft}
      />
    ) : (
      <LineRow
        key={row.key}
        row={row}
        shape={shape}
        oldTokens={tokensOf(syntax.old, row, 'old')}
        newTokens={tokensOf(syntax.new, row, 'new')}
        hover={row.key === hoverKey ? ((hoverHalf || 'row') as Hover) : null}
        onDraft={openDraft}
        onOpen={openGap}
      />
    );

  // One shape for every row while the file and the mode stay, so that scrolling draws only the
  // rows that come into view.
  const shape = useMemo<Shape>(() => {
    const numbers = lineNumberWidth(hunks);
    const widest = widestLine(hunks, tabWidth);
    // Numbers, the sign with the "+" and the text with a little room after it, in characters.
    const half = numbers + 2 + 3 + Math.max(widest.old, widest.new) + 2;
    return { mode, numbers, half, width: mode === 'unified' ? half + numbers + 2 : 2 * half };
  }, [hunks, mode]);

  return (
    <div
      ref={body}
      data-theme={dark ? 'dark' : 'light'}
      data-diff-mode={mode}
      className={`diff-view ${mode}-diff-view relative font-mono text-[12px] leading-5 text-zinc-800 dark:text-zinc-200`}
      style={
        {
          height: offsets[rows.length],
          minWidth: `${shape.width}ch`,
          tabSize: tabWidth,
          '--diff-number': `${shape.numbers + 2}ch`,
          '--diff-half': `${shape.half}ch`,
        } as CSSProperties
      }
      onMouseOver={onHover}
      onMouseLeave={onLeave}
    >
      {/* The drawn rows follow one another after a spacer as tall as the rows above them: the
          rows carry no style of their own, and those that stay while the view moves keep their
          place, so they are neither styled nor painted again. */}
      <div style={{ height: offsets[start] }} />
      {rows.slice(start, end).map((row, i) =>
        start + i === draftAt ? (
          <div key={row.key} style={{ height: (offsets[draftAt + 1] as number) - (offsets[draftAt] as number) }} />
        ) : (
          drawRow(row)
        ),
      )}
      {/* The row with the open form stays in the page out of view, in a place of its own, so
          that what is typed in it is kept. */}
      {draftAt >= 0 ? (
        <div className="absolute inset-x-0" style={{ top: offsets[draftAt] }}>
          {drawRow(rows[draftAt] as Row)}
        </div>
      ) : null}
    </div>
  );
});

// The idle time left in a slice of background work.
type Slice = () => number;
const sliceBudget = 4;

// Runs `work` in idle slices until it returns false; the returned function stops it.
function inIdleSlices(work: (left: Slice) => boolean): () => void {
  if (typeof requestIdleCallback === 'function') {
    const [ask, cancel] = [requestIdleCallback, cancelIdleCallback];
    let id = 0;
    const run = (deadline: IdleDeadline) => {
      if (work(() => deadline.timeRemaining())) id = ask(run);
    };
    id = ask(run);
    return () => cancel(id);
  }
  // Without idle callbacks (WebKitGTK has none): one short task after each frame, so that a chain
  // of slices never holds up the next frame, as tasks posted back to back would.
  const channel = new MessageChannel();
  const next = () => requestAnimationFrame(() => channel.port2.postMessage(0));
  let frame = next();
  channel.port1.onmessage = () => {
    const from = performance.now();
    if (work(() => sliceBudget - (performance.now() - from))) frame = next();
  };
  return () => {
    cancelAnimationFrame(frame);
    channel.port1.close();
  };
}

// Rows coloured per step of the background colouring, and how far beyond the drawn rows it goes
// each way (a long file is not coloured whole while only a part of it is read).
const colourStep = 16;
const colourReach = 1000;

// The page's work after a frame, in idle slices: the lines of the drawn rows that were drawn
// plain, those in view first, drawn again coloured (`redraw`); then the lines of the rows
// `around` the view, and those rows drawn (`grow`) unless they are already; then the lines
// beyond, the way the view moves first, so that a scroll mostly meets rows whose colours are
// ready. Lines already coloured cost nothing here.
function useIdleDrawing(
  rows: readonly Row[],
  syntax: Syntax,
  [start, end]: [number, number],
  [first, last]: [number, number],
  [aroundStart, aroundEnd]: [number, number],
  moving: -1 | 0 | 1,
  grow: () => void,
  redraw: () => void,
) {
  const drawnAround = start <= aroundStart && aroundEnd <= end;
  useEffect(() => {
    // Runs of rows to colour in turn, and whether they are drawn.
    const runs: [number, number, boolean][] = [
      [first, last, true],
      ...(moving < 0 ? [[start, first, true], [last, end, true]] : [[last, end, true], [start, first, true]]) as [number, number, boolean][],
      [Math.min(start, aroundStart), start, false],
      [end, Math.max(end, aroundEnd), false],
    ];
    let run = 0;
    let at = first;
    let grew = drawnAround;
    const [reachFirst, reachLast] = [Math.max(0, start - colourReach), Math.min(rows.length, end + colourReach)];
    let down = Math.max(end, aroundEnd);
    let up = Math.min(start, aroundStart);
    return inIdleSlices((left) => {
      let seen = 0;
      const done = () => {
        if (seen > 0) redraw();
        return false;
      };
      while (left() > 0) {
        const plain = !(syntax.old.complete && syntax.new.complete);
        if (plain && run < runs.length) {
          const [, to, shown] = runs[run] as [number, number, boolean];
          if (at >= to) {
            at = runs[++run]?.[0] ?? 0;
            continue;
          }
          const next = Math.min(to, at + colourStep);
          const coloured = colourRows(rows, at, next, syntax);
          if (shown) seen += coloured;
          at = next;
          continue;
        }
        if (!grew) {
          // The grown range is drawn with the colours worked out so far.
          grew = true;
          grow();
          return false;
        }
        if (!plain) return done();
        const next = (moving < 0 && up > reachFirst) || down >= reachLast ? 'up' : 'down';
        if (next === 'up') {
          if (up <= reachFirst) return done();
          colourRows(rows, Math.max(reachFirst, up - colourStep), up, syntax);
          up -= colourStep;
        } else {
          colourRows(rows, down, Math.min(reachLast, down + colourStep), syntax);
          down += colourStep;
        }
      }
      if (seen > 0) redraw();
      return true;
    });
  }, [rows, syntax, start, end, first, last, aroundStart, aroundEnd, drawnAround, moving, grow, redraw]);
}

// The colours of a drawn line row's line on one side: undefined while not worked out (the line is
// drawn plain), and for a side the row does not show.
function tokensOf(side: SideSyntax, row: Row, which: ReviewSide): Token[] | undefined {
  let line: PatchLine | null = null;
  if (row.kind === 'line') line = (row.line.kind === 'del') === (which === 'old') ? row.line : null;
  else if (row.kind === 'pair') line = which === 'old' ? row.left : row.right;
  const no = which === 'old' ? line?.old : line?.new;
  return no === null || no === undefined ? undefined : side.at(no);
}

// Colours the lines of rows [from, to) on both sides, each side's lines in ascending order;
// returns how many were not coloured before.
function colourRows(rows: readonly Row[], from: number, to: number, syntax: Syntax): number {
  const old: number[] = [];
  const neu: number[] = [];
  const take = (line: PatchLine | null, side: 'old' | 'new') => {
    if (!line) return;
    if (side === 'old' && line.old !== null && line.kind !== 'add') old.push(line.old);
    if (side === 'new' && line.new !== null && line.kind !== 'del') neu.push(line.new);
  };
  for (let i = from; i < to; i++) {
    const row = rows[i] as Row;
    if (row.kind === 'line') {
      if (row.line.kind === 'del') take(row.line, 'old');
      else take(row.line, 'new');
    } else if (row.kind === 'pair') {
      take(row.left, 'old');
      take(row.right, 'new');
    }
  }
  return syntax.old.prepare(old) + syntax.new.prepare(neu);
}

interface Shape {
  mode: Mode;
  numbers: number;
  // The width of a half in split mode and of the whole in characters.
  half: number;
  width: number;
}

const lineColours = {
  add: 'bg-(--diff-added-line)',
  del: 'bg-(--diff-removed-line)',
  ctx: 'bg-white dark:bg-zinc-950',
} as const;
const numberColours = {
  add: 'bg-[#ccffd8] text-zinc-600 dark:bg-[#1b4721] dark:text-zinc-300',
  del: 'bg-[#ffd7d5] text-zinc-600 dark:bg-[#4f2828] dark:text-zinc-300',
  ctx: 'bg-zinc-50 text-quiet dark:bg-zinc-900',
} as const;
const signs = { add: '+', del: '−', ctx: ' ' } as const;
const emptyHalf = 'bg-zinc-50 dark:bg-zinc-900';
// Where the pointer is on a drawn line: the whole row (unified) or a half (split).
type Hover = 'row' | ReviewSide;

// A line's text, in its colours once they are worked out. Plain and coloured, it is the same text
// in the same monospaced cells, so the colours arriving move nothing.
function Code({ line, tokens }: { line: PatchLine; tokens: Token[] | undefined }) {
  let text: ReactNode = line.text;
  if (tokens)
    text = tokens.map((t, i) =>
      t.className ? (
        <span key={i} className={t.className}>
          {t.text}
        </span>
      ) : (
        t.text
      ),
    );
  return (
    <span className="pr-4 whitespace-pre">
      {text}
      {line.cut ? (
        <span data-cut={line.cut} className="text-quiet italic select-none">
          {cutMark(line.cut)}
        </span>
      ) : null}
    </span>
  );
}

function AddButton({ side, line, onDraft }: { side: ReviewSide; line: PatchLine; onDraft(side: ReviewSide, line: PatchLine): void }) {
  const no = side === 'old' ? line.old : line.new;
  return (
    <button
      type="button"
      tabIndex={-1}
      aria-label={`Comment on line ${no}`}
      onClick={() => onDraft(side, line)}
      className="diff-add-comment absolute top-0.5 left-0 z-[2] flex h-4 w-4 items-center justify-center rounded-sm bg-signal font-sans text-[12px] leading-none text-white hover:scale-110"
    >
      +
    </button>
  );
}

// The widths of the numbers and halves are the body's (`--diff-number`, `--diff-half`): a row's
// pieces carry no style of their own, so that rows coming into view share their styles instead of
// each working out its own.
const LineNo = ({ value }: { value: number | null }) => (
  <span className="w-(--diff-number) shrink-0 px-1 text-right select-none">{value ?? ''}</span>
);

const LineRow = memo(function LineRow({
  row,
  shape,
  oldTokens,
  newTokens,
  hover,
  onDraft,
  onOpen,
}: {
  row: Exclude<Row, { kind: 'notes' }>;
  shape: Shape;
  oldTokens: Token[] | undefined;
  newTokens: Token[] | undefined;
  hover: Hover | null;
  onDraft(side: ReviewSide, line: PatchLine): void;
  onOpen(gap: number): void;
}) {
  if (row.kind === 'hunk')
    return (
      <div className="flex h-5 bg-[#ddf4ff] [contain:content] text-zinc-500 dark:bg-[#131d2e] dark:text-zinc-400">
        <span
          className={`shrink-0 bg-[#b6e3ff] dark:bg-[#0c2d6b] ${shape.mode === 'unified' ? 'w-[calc(2*var(--diff-number))]' : 'w-(--diff-number)'}`}
        />
        {row.hidden > 0 ? (
          <button
            type="button"
            aria-label={`Show ${row.hidden} hidden ${row.hidden === 1 ? 'line' : 'lines'}`}
            onClick={() => onOpen(row.gap)}
            className="ml-1 shrink-0 rounded-sm px-1 font-sans text-[11px] text-signal-text hover:bg-[#b6e3ff] dark:hover:bg-[#0c2d6b]"
          >
            ↕ {row.hidden}
          </button>
        ) : null}
        <span className="px-2 whitespace-pre">{row.text}</span>
      </div>
    );
  if (row.kind === 'line') {
    const { line } = row;
    return (
      <div data-row={row.key} data-line-kind={line.kind} className={`flex h-5 [contain:content] ${lineColours[line.kind]}`}>
        <span className={`flex shrink-0 ${numberColours[line.kind]}`}>
          <LineNo value={line.old} />
          <LineNo value={line.new} />
        </span>
        <span className="relative w-[3ch] shrink-0 text-center text-zinc-500 select-none">
          {signs[line.kind]}
          {hover ? <AddButton side={line.kind === 'del' ? 'old' : 'new'} line={line} onDraft={onDraft} /> : null}
        </span>
        <Code line={line} tokens={line.kind === 'del' ? oldTokens : newTokens} />
      </div>
    );
  }
  return (
    <div data-row={row.key} className="flex h-5 [contain:content]">
      <Half line={row.left} side="old" tokens={oldTokens} hover={hover === 'old'} onDraft={onDraft} />
      <Half line={row.right} side="new" tokens={newTokens} hover={hover === 'new'} onDraft={onDraft} />
    </div>
  );
});

function Half({
  line,
  side,
  tokens,
  hover,
  onDraft,
}: {
  line: PatchLine | null;
  side: ReviewSide;
  tokens: Token[] | undefined;
  hover: boolean;
  onDraft(side: ReviewSide, line: PatchLine): void;
}) {
  const border = side === 'new' ? 'border-l border-zinc-200 dark:border-zinc-800' : '';
  const size = 'min-w-0 flex-[1_0_var(--diff-half)]';
  if (!line) return <div data-half={side} className={`${size} ${emptyHalf} ${border}`} />;
  return (
    <div data-half={side} data-line-kind={line.kind} className={`flex ${size} overflow-hidden ${lineColours[line.kind]} ${border}`}>
      <span className={`flex shrink-0 ${numberColours[line.kind]}`}>
        <LineNo value={side === 'old' ? line.old : line.new} />
      </span>
      <span className="relative w-[3ch] shrink-0 text-center text-zinc-500 select-none">
        {signs[line.kind]}
        {hover ? <AddButton side={side} line={line} onDraft={onDraft} /> : null}
      </span>
      <Code line={line} tokens={tokens} />
    </div>
  );
}

function CommentBox({ comment }: { comment: ReviewComment }) {
  return (
    <div className="mx-2 my-1 rounded-sm border border-zinc-300 bg-white px-2 py-1 font-sans text-[13px] leading-normal dark:border-zinc-600 dark:bg-zinc-900">
      <div className="text-[11px] font-medium text-zinc-500 uppercase">comment</div>
      <p className="break-words whitespace-pre-wrap">{comment.text}</p>
    </div>
  );
}

function Notes({ items, onSave, onClose }: { items: NoteItem<ReviewComment>[]; onSave(text: string): void; onClose(): void }) {
  return (
    <>
      {items.map((item) =>
        item.kind === 'comment' ? (
          <CommentBox key={`c${item.comment.id}`} comment={item.comment} />
        ) : (
          <ReviewCommentForm key="draft" onSave={onSave} onClose={onClose} />
        ),
      )}
    </>
  );
}

// The comments and the form under a line: as wide as the viewport and held at its left edge
// while the lines scroll sideways.
const NotesRow = memo(function NotesRow({
  row,
  split,
  width,
  onMeasure,
  onSave,
  onClose,
}: {
  row: Extract<Row, { kind: 'notes' }>;
  split: boolean;
  width: number;
  onMeasure(key: string, height: number): void;
  onSave(text: string): void;
  onClose(): void;
}) {
  const el = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    onMeasure(row.key, node.offsetHeight);
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => onMeasure(row.key, node.offsetHeight));
    watch.observe(node);
    return () => watch.disconnect();
  }, [row.key, onMeasure]);
  return (
    <div
      ref={el}
      data-notes
      className="sticky left-0 flow-root bg-zinc-50 font-sans dark:bg-zinc-900"
      style={{ width: width || undefined }}
    >
      {split ? (
        <div className="flex">
          <div className="min-w-0 flex-1">
            <Notes items={row.old} onSave={onSave} onClose={onClose} />
          </div>
          <div className="min-w-0 flex-1 border-l border-zinc-200 dark:border-zinc-800">
            <Notes items={row.new} onSave={onSave} onClose={onClose} />
          </div>
        </div>
      ) : (
        <Notes items={[...row.old, ...row.new]} onSave={onSave} onClose={onClose} />
      )}
    </div>
  );
});
