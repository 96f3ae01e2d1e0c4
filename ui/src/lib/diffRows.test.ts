import { describe, expect, it } from 'vitest';
import {
  diffRows,
  drawnRange,
  cutMark,
  hiddenGaps,
  maxDrawnLine,
  parsePatch,
  rowOffsets,
  viewRange,
  widestLine,
  windowRange,
  withOpenGaps,
  type DiffRow,
} from './diffRows';

const patch = [
  'diff --git a/f.ts b/f.ts',
  'index 1..2 100644',
  '--- a/f.ts',
  '+++ b/f.ts',
  '@@ -1,4 +1,4 @@ function top()',
  ' keep',
  '-gone one',
  '-gone two',
  '+came',
  ' keep too',
  '@@ -10 +10,2 @@',
  '--- a removed line that looks like a header',
  '+++ an added one',
  '+\tand a tab',
  '\\ No newline at end of file',
  '',
].join('\n');

type C = { id: number; side: 'old' | 'new'; line: number };

// A row as a short text: "@@", "ctx 1/1", "del 2/-", "old 2 | new 2", "notes old:1 new:draft".
const shape = (rows: DiffRow<C>[]) =>
  rows.map((r) => {
    if (r.kind === 'hunk') return '@@';
    if (r.kind === 'line') return `${r.line.kind} ${r.line.old ?? '-'}/${r.line.new ?? '-'}`;
    if (r.kind === 'pair') return `${r.left ? `${r.left.kind} ${r.left.old}` : '-'} | ${r.right ? `${r.right.kind} ${r.right.new}` : '-'}`;
    const items = (side: 'old' | 'new') => r[side].map((i) => (i.kind === 'draft' ? 'draft' : i.comment.id)).join(',');
    return `notes old:${items('old')} new:${items('new')}`;
  });

describe('parsePatch', () => {
  it('reads hunks by their counts, so lines that look like headers stay lines', () => {
    const hunks = parsePatch(patch);
    expect(hunks.map((h) => h.header)).toEqual(['@@ -1,4 +1,4 @@ function top()', '@@ -10 +10,2 @@']);
    expect(hunks[1]!.lines).toEqual([
      { kind: 'del', text: '-- a removed line that looks like a header', old: 10, new: null },
      { kind: 'add', text: '++ an added one', old: null, new: 10 },
      { kind: 'add', text: '\tand a tab', old: null, new: 11 },
    ]);
    expect(widestLine(hunks, 4)).toEqual({ old: 42, new: 15 });
  });

  it.each([
    { name: 'an empty patch', text: '', lines: [] },
    { name: 'a new file, CRLF endings dropped', text: '@@ -0,0 +1,2 @@\r\n+a\r\n+b\r\n', lines: ['add -/1 a', 'add -/2 b'] },
    { name: 'a blank context line without its space', text: '@@ -3,2 +3,2 @@\n\n-x\n+y\n', lines: ['ctx 3/3 ', 'del 4/- x', 'add -/4 y'] },
  ])('$name', ({ text, lines }) => {
    const got = parsePatch(text).flatMap((h) => h.lines.map((l) => `${l.kind} ${l.old ?? '-'}/${l.new ?? '-'} ${l.text}`));
    expect(got).toEqual(lines);
  });
});

describe('a line longer than a view can draw', () => {
  const long = (n: number, c = 'x') => c.repeat(n);
  it.each([
    { name: 'one at the limit stays whole', text: long(maxDrawnLine), kept: maxDrawnLine, cut: undefined },
    { name: 'one past it is cut', text: long(maxDrawnLine + 1), kept: maxDrawnLine, cut: 1 },
    { name: 'a minified file of millions', text: long(30_000_000), kept: maxDrawnLine, cut: 30_000_000 - maxDrawnLine },
    { name: 'a CR ending does not count', text: `${long(maxDrawnLine)}\r`, kept: maxDrawnLine, cut: undefined },
  ])('$name', ({ text, kept, cut }) => {
    const [hunk] = parsePatch(`@@ -1 +1,2 @@\n-${text}\n+${text}\n+after\n`);
    const [del, add, after] = hunk!.lines;
    for (const line of [del!, add!]) {
      expect(line.text.length).toBe(kept);
      expect(line.cut).toBe(cut);
    }
    // The rest of the diff reads on as usual.
    expect(after).toEqual({ kind: 'add', text: 'after', old: null, new: 2 });
    expect(widestLine([hunk!], 4).new).toBe(kept + (cut ? cutMark(cut).length : 0));
  });

  it('says how much is left out', () => {
    expect(cutMark(29_990_000)).toBe(' … 29,990,000 more characters');
  });
});

describe('diffRows', () => {
  const hunks = parsePatch(patch);
  const comments: C[] = [
    { id: 1, side: 'old', line: 2 },
    { id: 2, side: 'old', line: 2 },
    { id: 3, side: 'new', line: 1 },
    { id: 4, side: 'new', line: 11 },
  ];

  it('unified: every line in order; under a line its latest comment per side, then the open form', () => {
    expect(shape(diffRows(hunks, 'unified', comments, { side: 'new', line: 1 }))).toEqual([
      '@@',
      'ctx 1/1',
      'notes old: new:3,draft',
      'del 2/-',
      'notes old:2 new:',
      'del 3/-',
      'add -/2',
      'ctx 4/3',
      '@@',
      'del 10/-',
      'add -/10',
      'add -/11',
      'notes old: new:4',
    ]);
  });

  it('split: removed runs beside the added runs after them; a comment on the side of its half', () => {
    expect(shape(diffRows(hunks, 'split', comments, { side: 'old', line: 3 }))).toEqual([
      '@@',
      'ctx 1 | ctx 1',
      'notes old: new:3',
      'del 2 | add 2',
      'notes old:2 new:',
      'del 3 | -',
      'notes old:draft new:',
      'ctx 4 | ctx 3',
      '@@',
      'del 10 | add 10',
      '- | add 11',
      'notes old: new:4',
    ]);
  });
});

describe('the unchanged lines between hunks', () => {
  // Old file of 20 lines; new file: line 2 replaced, a line added after line 12.
  const patch = ['@@ -1,3 +1,3 @@', ' a1', '-a2', '+b2', ' a3', '@@ -11,2 +11,3 @@', ' a11', ' a12', '+new', ''].join('\n');
  const hunks = parsePatch(patch);

  it('gaps before each hunk and after the last, counted on both sides', () => {
    expect(hiddenGaps(hunks, 20, 21)).toEqual([
      { old: 1, new: 1, count: 0 },
      { old: 4, new: 4, count: 7 },
      { old: 13, new: 14, count: 8 },
    ]);
    expect(hiddenGaps(hunks, null, null).at(-1)!.count).toBe(0);
    // A new file: its one hunk starts at line 1, nothing is hidden.
    expect(hiddenGaps(parsePatch('@@ -0,0 +1,2 @@\n+x\n+y\n'), 0, 2).map((g) => g.count)).toEqual([0, 0]);
  });

  it('an opened gap comes back as context, numbered on both sides; closed ones stay as counts on the header rows', () => {
    const gaps = hiddenGaps(hunks, 20, 21);
    const open = withOpenGaps(hunks, gaps, new Set([2]), (n) => ({ text: `line ${n}` }));
    expect(open[1]!.lines.slice(2, 5)).toEqual([
      { kind: 'add', text: 'new', old: null, new: 13 },
      { kind: 'ctx', text: 'line 14', old: 13, new: 14 },
      { kind: 'ctx', text: 'line 15', old: 14, new: 15 },
    ]);
    expect(open[1]!.lines).toHaveLength(3 + 8);
    const headers = diffRows(open, 'unified', [], null, [0, 7, 0]).filter((r) => r.kind === 'hunk');
    expect(headers.map((r) => (r.kind === 'hunk' ? [r.key, r.hidden] : []))).toEqual([
      ['h0', 0],
      ['h1', 7],
    ]);
    const end = diffRows(hunks, 'split', [], null, [0, 7, 8]).at(-1);
    expect(end).toMatchObject({ kind: 'hunk', key: 'h-end', text: '', gap: 2, hidden: 8 });
  });
});

describe('windowRange', () => {
  // Twenty rows of 20 px; rows 3 and 10 are comment rows of 100 and 300 px.
  const heights = Array.from({ length: 20 }, (_, i) => (i === 3 ? 100 : i === 10 ? 300 : 20));
  const offsets = heights.reduce((acc, h) => [...acc, acc[acc.length - 1]! + h], [0]);

  it('offsets follow the heights', () => {
    const rows: DiffRow<C>[] = heights.map((h, i) => ({ kind: 'hunk', key: String(i), text: String(h), gap: i, hidden: 0 }));
    expect(rowOffsets(rows, (r) => (r.kind === 'hunk' ? Number(r.text) : 0))).toEqual(offsets);
    expect(offsets.slice(0, 5)).toEqual([0, 20, 40, 60, 160]);
    expect(offsets[20]).toBe(760);
  });

  it.each([
    { name: 'at the top', top: 0, height: 60, overscan: 0, range: [0, 3] },
    { name: 'a viewport ending inside a tall comment row', top: 0, height: 61, overscan: 0, range: [0, 4] },
    { name: 'the top inside a comment row keeps it', top: 150, height: 20, overscan: 0, range: [3, 5] },
    { name: 'the top on a row edge starts at that row', top: 160, height: 20, overscan: 0, range: [4, 5] },
    { name: 'a short viewport inside the 300 px row', top: 300, height: 50, overscan: 0, range: [10, 11] },
    { name: 'overscan on both sides', top: 300, height: 50, overscan: 2, range: [8, 13] },
    { name: 'overscan clipped at the ends', top: 0, height: 2000, overscan: 5, range: [0, 20] },
    { name: 'past the end shows the last row', top: 5000, height: 100, overscan: 1, range: [18, 20] },
  ])('$name', ({ top, height, overscan, range }) => {
    expect(windowRange(offsets, top, height, overscan)).toEqual(range);
  });

  it('no rows, no window', () => {
    expect(windowRange([0], 0, 100, 3)).toEqual([0, 0]);
  });

  it.each([
    { name: 'nothing drawn yet: the view and a margin each side', drawn: null, top: 160, height: 40, range: [3, 8] },
    { name: 'drawn rows holding the view stay', drawn: [3, 8], top: 180, height: 20, range: [3, 8] },
    { name: 'a view past the drawn rows draws around it again', drawn: [3, 8], top: 200, height: 60, range: [4, 11] },
    { name: 'drawn rows past the end (fewer rows now) are drawn again', drawn: [15, 25], top: 600, height: 40, range: [10, 16] },
    { name: 'moving down: a quarter of the margin above', drawn: [3, 8], top: 200, height: 60, moving: 1, range: [5, 11] },
    { name: 'moving up: a quarter of the margin below', drawn: [5, 11], top: 170, height: 20, moving: -1, range: [3, 6] },
    { name: 'a jump down: a quarter of the margin each side', drawn: [3, 8], top: 600, height: 40, moving: 1, range: [11, 15] },
    { name: 'the first view after a jump up: a quarter each side', drawn: [14, 18], top: 170, height: 20, moving: -1, range: [4, 6] },
    { name: 'drawn rows holding the view stay whichever way it moves', drawn: [3, 8], top: 180, height: 20, moving: -1, range: [3, 8] },
  ] as const)('drawnRange: $name', ({ drawn, top, height, range, ...rest }) => {
    expect(drawnRange(offsets, drawn, top, height, 40, 'moving' in rest ? rest.moving : 0)).toEqual(range);
  });

  it.each([
    { name: 'nothing drawn yet: the rows in view only', drawn: null, top: 160, height: 40, range: [4, 6] },
    { name: 'drawn rows holding the view stay', drawn: [3, 8], top: 180, height: 20, range: [3, 8] },
    { name: 'a view past the drawn rows keeps those within the margin and adds the new rows in view', drawn: [3, 8], top: 200, height: 60, range: [4, 9] },
    { name: 'drawn rows ending where the view starts are kept within the margin', drawn: [0, 4], top: 160, height: 40, range: [3, 6] },
    { name: 'a jump: the rows in view only', drawn: [3, 8], top: 600, height: 40, range: [12, 14] },
    { name: 'drawn rows past the end (fewer rows now): the rows in view only', drawn: [15, 25], top: 600, height: 40, range: [12, 14] },
  ] as const)('viewRange: $name', ({ drawn, top, height, range }) => {
    expect(viewRange(offsets, drawn, top, height, 40)).toEqual(range);
  });
});
