// The colours of one side of a file, worked out on demand for the lines about to be drawn: a
// whole 5,000-line file takes lowlight longer than a frame, while the lines in view and a few
// before them (so that a comment or string opened just above still colours them) take a few
// milliseconds. Each line is coloured once.

import { drawnText, type DrawnText, type Hunk } from '../../../lib/diffRows';
import { colours, highlightLines, maxColouredLines, type Token } from './highlighter';

// Lines read above a run so that a construct opened there colours the run.
const leadIn = 10;
// Runs closer than this are coloured as one.
const joinGap = 8;

export class SideSyntax {
  private readonly tokens: (Token[] | undefined)[] = [];
  private readonly lines: (string | undefined)[];
  // The characters cut from the end of each long line, by line number.
  private readonly cuts = new Map<number, number>();
  private readonly lang: string | null;
  // Lines not coloured yet.
  private left: number;
  // The file's number of lines, when the whole file is known.
  readonly count: number | null;

  // `content` is the whole file when the core gave it; else the side's lines are taken from
  // the hunks (and the lines between them are blank).
  constructor(content: string | null, hunks: readonly Hunk[], side: 'old' | 'new', lang: string) {
    if (content !== null) {
      this.lines = [undefined];
      for (const raw of content.split('\n')) {
        const line = drawnText(raw.endsWith('\r') ? raw.slice(0, -1) : raw);
        if (line.cut) this.cuts.set(this.lines.length, line.cut);
        this.lines.push(line.text);
      }
    } else {
      this.lines = [];
      for (const hunk of hunks)
        for (const line of hunk.lines) {
          const no = side === 'old' ? line.old : line.new;
          if (no !== null) this.lines[no] = line.text;
        }
    }
    this.count = content === null ? null : this.lines.length - (content.endsWith('\n') ? 2 : 1);
    this.lang = colours(lang) && (this.count ?? this.lines.length - 1) <= maxColouredLines ? lang : null;
    this.left = this.count ?? this.lines.reduce((n, l) => (l === undefined ? n : n + 1), 0);
  }

  // Whether the whole file is known (not only the lines of its hunks), and its lines.
  get whole(): boolean {
    return this.count !== null;
  }

  text(line: number): DrawnText {
    const cut = this.cuts.get(line);
    return cut ? { text: this.lines[line] ?? '', cut } : { text: this.lines[line] ?? '' };
  }

  get coloured(): boolean {
    return this.lang !== null;
  }

  // Whether no line is left to colour.
  get complete(): boolean {
    return this.lang === null || this.left <= 0;
  }

  at(line: number): Token[] | undefined {
    return this.tokens[line];
  }

  // Colours the given lines (ascending) that are not coloured yet; returns how many there were.
  prepare(needed: readonly number[]): number {
    if (this.lang === null) return 0;
    const todo = needed.filter((n) => this.tokens[n] === undefined);
    for (let i = 0; i < todo.length; ) {
      const from = todo[i] as number;
      let to = from;
      while (i + 1 < todo.length && (todo[i + 1] as number) - to <= joinGap) to = todo[++i] as number;
      i++;
      this.colour(from, to);
    }
    return todo.length;
  }

  private colour(from: number, to: number): void {
    const start = Math.max(1, from - leadIn);
    const text: string[] = [];
    for (let n = start; n <= to; n++) text.push(this.lines[n] ?? '');
    const out = highlightLines(this.lang as string, text.join('\n'));
    for (let n = from; n <= to; n++)
      if (this.tokens[n] === undefined) {
        this.tokens[n] = out[n - start] ?? [];
        this.left--;
      }
  }
}
