// The rows of a file's diff as the panel draws them: hunks parsed from git's patch text, laid out
// unified or side by side, with the rows of review comments and the open comment form under
// their lines; and the windowing rule that picks which rows are in the page for a scroll offset.

import type { ReviewSide } from './review';

export interface PatchLine extends DrawnText {
  kind: 'add' | 'del' | 'ctx';
  old: number | null;
  new: number | null;
}

// A line as the panel draws it: a line longer than `maxDrawnLine` (a minified file's one line of
// millions of characters) is cut there, and `cut` says how many characters are left out, so that
// no line is laid out, coloured or measured past what a view can show.
export interface DrawnText {
  text: string;
  cut?: number;
}

export const maxDrawnLine = 10_000;

// The text of `line` from `from` on, cut to the drawn length.
export function drawnText(line: string, from = 0): DrawnText {
  const length = line.length - from;
  if (length <= maxDrawnLine) return { text: from > 0 ? line.slice(from) : line };
  return { text: line.slice(from, from + maxDrawnLine), cut: length - maxDrawnLine };
}

// What stands after a cut line's text.
export const cutMark = (cut: number): string => ` … ${cut.toLocaleString('en-US')} more characters`;

export interface Hunk {
  header: string;
  // The first line of each side the header names, and how many lines of that side it covers.
  oldStart: number;
  oldCount: number;
  newStart: number;
  newCount: number;
  lines: PatchLine[];
}

const hunkHead = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

// The hunks of a one-file patch. Lines before the first hunk (diff --git, index, ---, +++) are
// headers; each hunk ends where its counts say, so a removed line reading "-- x" or "++ y" stays
// a line of the hunk.
export function parsePatch(patch: string): Hunk[] {
  const hunks: Hunk[] = [];
  let hunk: Hunk | null = null;
  let oldLeft = 0;
  let newLeft = 0;
  let oldNo = 0;
  let newNo = 0;
  for (const raw of patch.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (hunk && (oldLeft > 0 || newLeft > 0)) {
      const sign = line[0];
      if (sign === '+' && newLeft > 0) {
        hunk.lines.push({ kind: 'add', ...drawnText(line, 1), old: null, new: newNo++ });
        newLeft--;
        continue;
      }
      if (sign === '-' && oldLeft > 0) {
        hunk.lines.push({ kind: 'del', ...drawnText(line, 1), old: oldNo++, new: null });
        oldLeft--;
        continue;
      }
      if ((sign === ' ' || line === '') && oldLeft > 0 && newLeft > 0) {
        hunk.lines.push({ kind: 'ctx', ...drawnText(line, 1), old: oldNo++, new: newNo++ });
        oldLeft--;
        newLeft--;
        continue;
      }
      if (sign === '\\') continue;
    }
    // A hunk's header is short; a long line that is none is not searched whole.
    if (!line.startsWith('@@')) continue;
    const head = hunkHead.exec(line.length > maxDrawnLine ? line.slice(0, maxDrawnLine) : line);
    if (!head) continue;
    oldNo = Number(head[1]);
    oldLeft = head[2] === undefined ? 1 : Number(head[2]);
    newNo = Number(head[3]);
    newLeft = head[4] === undefined ? 1 : Number(head[4]);
    hunk = { header: line, oldStart: oldNo, oldCount: oldLeft, newStart: newNo, newCount: newLeft, lines: [] };
    hunks.push(hunk);
  }
  return hunks;
}

// The unchanged lines a patch leaves out: gaps[h] stands before hunk h, and the last one after
// the last hunk (known only with the files' line counts). A side's first line and a count.
interface Gap {
  old: number;
  new: number;
  count: number;
}

export function hiddenGaps(hunks: readonly Hunk[], oldLines: number | null, newLines: number | null): Gap[] {
  const gaps: Gap[] = [];
  let oldEnd = 0;
  let newEnd = 0;
  for (const h of hunks) {
    // A side with no lines in the hunk names the line before it.
    const oldFirst = h.oldCount > 0 ? h.oldStart : h.oldStart + 1;
    const newFirst = h.newCount > 0 ? h.newStart : h.newStart + 1;
    gaps.push({ old: oldEnd + 1, new: newEnd + 1, count: Math.max(0, Math.min(oldFirst - 1 - oldEnd, newFirst - 1 - newEnd)) });
    oldEnd = oldFirst + h.oldCount - 1;
    newEnd = newFirst + h.newCount - 1;
  }
  const rest = oldLines === null || newLines === null ? 0 : Math.min(oldLines - oldEnd, newLines - newEnd);
  gaps.push({ old: oldEnd + 1, new: newEnd + 1, count: hunks.length > 0 ? Math.max(0, rest) : 0 });
  return gaps;
}

// The hunks with the opened gaps' lines put back as context (`text` gives a line of the new
// side): a gap before a hunk at its start, the last gap at the end of the last hunk.
export function withOpenGaps(
  hunks: readonly Hunk[],
  gaps: readonly Gap[],
  open: ReadonlySet<number>,
  text: (newLine: number) => DrawnText,
): Hunk[] {
  if (open.size === 0) return hunks as Hunk[];
  const lines = (g: Gap): PatchLine[] =>
    Array.from({ length: g.count }, (_, k) => ({ kind: 'ctx', ...text(g.new + k), old: g.old + k, new: g.new + k }));
  return hunks.map((h, i) => {
    const gap = gaps[i];
    const before = open.has(i) && gap ? lines(gap) : [];
    const last = gaps[hunks.length];
    const after = i === hunks.length - 1 && open.has(hunks.length) && last ? lines(last) : [];
    return before.length || after.length ? { ...h, lines: [...before, ...h.lines, ...after] } : h;
  });
}

// What stands under a line: a comment, or the open form for a new one.
export type NoteItem<C> = { kind: 'comment'; comment: C } | { kind: 'draft'; side: ReviewSide; line: number };

export type DiffRow<C> =
  // A hunk's header, or (with no text) the end of the file; `hidden` lines stand before it (after
  // the last hunk for the end) that `gap` opens.
  | { kind: 'hunk'; key: string; text: string; gap: number; hidden: number }
  | { kind: 'line'; key: string; line: PatchLine }
  | { kind: 'pair'; key: string; left: PatchLine | null; right: PatchLine | null }
  | { kind: 'notes'; key: string; old: NoteItem<C>[]; new: NoteItem<C>[] };

interface Anchored {
  side: ReviewSide;
  line: number;
}

// Side by side: context on both halves; a run of removed lines beside the added run after it.
function pairs(lines: readonly PatchLine[]): [PatchLine | null, PatchLine | null][] {
  const out: [PatchLine | null, PatchLine | null][] = [];
  for (let i = 0; i < lines.length; ) {
    const line = lines[i] as PatchLine;
    if (line.kind === 'ctx') {
      out.push([line, line]);
      i++;
      continue;
    }
    const dels: PatchLine[] = [];
    const adds: PatchLine[] = [];
    while (i < lines.length && lines[i]?.kind === 'del') dels.push(lines[i++] as PatchLine);
    while (i < lines.length && lines[i]?.kind === 'add') adds.push(lines[i++] as PatchLine);
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) out.push([dels[k] ?? null, adds[k] ?? null]);
  }
  return out;
}

// The rows of a diff. Under a line stand the comment on each of its sides (one per side and line
// number: the last one added) and the form when it is open on that line.
export function diffRows<C extends Anchored>(
  hunks: readonly Hunk[],
  mode: 'unified' | 'split',
  comments: readonly C[],
  draft: Anchored | null,
  hidden: readonly number[] = [],
): DiffRow<C>[] {
  const latest = new Map<string, C>();
  for (const c of comments) latest.set(`${c.side}:${c.line}`, c);
  const notesOf = (side: ReviewSide, line: number | null): NoteItem<C>[] => {
    if (line === null) return [];
    const items: NoteItem<C>[] = [];
    const comment = latest.get(`${side}:${line}`);
    if (comment) items.push({ kind: 'comment', comment });
    if (draft && draft.side === side && draft.line === line) items.push({ kind: 'draft', side, line });
    return items;
  };

  const rows: DiffRow<C>[] = [];
  const withNotes = (key: string, old: NoteItem<C>[], neu: NoteItem<C>[]) => {
    if (old.length > 0 || neu.length > 0) rows.push({ kind: 'notes', key: `n${key}`, old, new: neu });
  };
  hunks.forEach((hunk, h) => {
    rows.push({ kind: 'hunk', key: `h${h}`, text: hunk.header, gap: h, hidden: hidden[h] ?? 0 });
    if (mode === 'unified') {
      hunk.lines.forEach((line, i) => {
        const key = `u${h}:${i}`;
        rows.push({ kind: 'line', key, line });
        withNotes(key, line.kind === 'add' ? [] : notesOf('old', line.old), line.kind === 'del' ? [] : notesOf('new', line.new));
      });
      return;
    }
    pairs(hunk.lines).forEach(([left, right], i) => {
      const key = `s${h}:${i}`;
      rows.push({ kind: 'pair', key, left, right });
      withNotes(key, notesOf('old', left?.old ?? null), notesOf('new', right?.new ?? null));
    });
  });
  const end = hidden[hunks.length] ?? 0;
  if (end > 0) rows.push({ kind: 'hunk', key: 'h-end', text: '', gap: hunks.length, hidden: end });
  return rows;
}

// The widest line of each side in characters, a tab counted as its stop width.
export function widestLine(hunks: readonly Hunk[], tab: number): { old: number; new: number } {
  let old = 0;
  let neu = 0;
  for (const hunk of hunks)
    for (const line of hunk.lines) {
      let width = line.text.length + (line.cut ? cutMark(line.cut).length : 0);
      for (let i = line.text.indexOf('\t'); i >= 0; i = line.text.indexOf('\t', i + 1)) width += tab - 1;
      if (line.kind !== 'add') old = Math.max(old, width);
      if (line.kind !== 'del') neu = Math.max(neu, width);
    }
  return { old, new: neu };
}

// The top of every row and, last, the total height: offsets[i] is where row i starts.
export function rowOffsets<C>(rows: readonly DiffRow<C>[], height: (row: DiffRow<C>) => number): number[] {
  const offsets = new Array<number>(rows.length + 1);
  let at = 0;
  for (let i = 0; i < rows.length; i++) {
    offsets[i] = at;
    at += height(rows[i] as DiffRow<C>);
  }
  offsets[rows.length] = at;
  return offsets;
}

// The rows in the page for a viewport at `top` of `height` pixels: those it touches and
// `overscan` more on each side, as [start, end).
export function windowRange(offsets: readonly number[], top: number, height: number, overscan: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  // The first row whose bottom lies below the viewport's top.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((offsets[mid + 1] as number) <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.min(lo, count - 1);
  let last = first;
  const bottom = top + Math.max(0, height);
  while (last + 1 < count && (offsets[last + 1] as number) < bottom) last++;
  return [Math.max(0, first - overscan), Math.min(count, last + 1 + overscan)];
}

// The rows to draw: the rows drawn before while they still hold every row in view, else the rows
// in view and `margin` px of rows beyond each edge. Scrolling then mounts rows a margin ahead of
// the view, in steps, instead of redrawing at every scroll event. With the view moving (`moving`
// 1 down, -1 up), only a quarter of the margin is kept behind it: rows left behind are seldom
// seen again. A jump (a view sharing no row with the drawn ones: a page key, the scroll bar, the
// next hunk) draws a quarter ahead too, as every row it draws is new and costs its mount and
// paint, and the next jump would pass the rest unseen.
export function drawnRange(
  offsets: readonly number[],
  drawn: readonly [number, number] | null,
  top: number,
  height: number,
  margin: number,
  moving: -1 | 0 | 1 = 0,
): [number, number] {
  const [first, last] = windowRange(offsets, top, height, 0);
  if (drawn && drawn[0] <= first && last <= drawn[1] && drawn[1] <= offsets.length - 1) return [drawn[0], drawn[1]];
  const jump = drawn !== null && (last <= drawn[0] || first >= drawn[1]);
  const above = moving > 0 || (jump && moving < 0) ? margin / 4 : margin;
  const below = moving < 0 || (jump && moving > 0) ? margin / 4 : margin;
  return windowRange(offsets, top - above, height + above + below, 0);
}

// The rows to draw in a frame that moved the view: the drawn rows while they hold every row in
// view, else the rows in view and those of the drawn rows next to them that lie within `margin`
// px of it (in the page already, they cost nothing to keep). The rows beyond are drawn later, out
// of the frame (`drawnRange` without drawn rows gives them), so that a scroll mounts only the
// rows it brings into view.
export function viewRange(
  offsets: readonly number[],
  drawn: readonly [number, number] | null,
  top: number,
  height: number,
  margin: number,
): [number, number] {
  const [first, last] = windowRange(offsets, top, height, 0);
  if (!drawn || drawn[1] > offsets.length - 1 || drawn[1] < first || drawn[0] > last) return [first, last];
  if (drawn[0] <= first && last <= drawn[1]) return [drawn[0], drawn[1]];
  const [near, far] = windowRange(offsets, top - margin, height + 2 * margin, 0);
  return [Math.min(first, Math.max(drawn[0], near)), Math.max(last, Math.min(drawn[1], far))];
}
