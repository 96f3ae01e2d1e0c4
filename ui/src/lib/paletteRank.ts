// The palette's ranking. Scores are those of cmdk's own filter (a fuzzy match that favours
// consecutive letters and word starts), computed over a lowercase text made once per entry list
// rather than once per entry and keystroke, and with a flat memo table in place of a keyed one.

import type { PaletteEntry, PaletteGroup } from './palette';

const CONTINUE_MATCH = 1;
const SPACE_WORD_JUMP = 0.9;
const NON_SPACE_WORD_JUMP = 0.8;
const CHARACTER_JUMP = 0.17;
const TRANSPOSITION = 0.1;
const PENALTY_SKIPPED = 0.999;
const PENALTY_CASE_MISMATCH = 0.9999;
const PENALTY_NOT_COMPLETE = 0.99;

const IS_GAP = /[\\/_+.#"@[({&]/;
const COUNT_GAPS = /[\\/_+.#"@[({&]/g;
const IS_SPACE = /[\s-]/;
const COUNT_SPACES = /[\s-]/g;

// The form both sides are compared in: lower case, with spaces and dashes as one space each.
export const foldForMatch = (text: string): string => text.toLowerCase().replace(COUNT_SPACES, ' ');

let memo = new Float64Array(256);

// `text` and `query` as typed, `lower` and `queryLower` through `foldForMatch`. 0 is no match.
export function matchScore(text: string, lower: string, query: string, queryLower: string): number {
  const width = query.length + 1;
  const size = (text.length + 1) * width;
  if (memo.length < size) memo = new Float64Array(Math.max(size, memo.length * 2));
  memo.fill(-1, 0, size);

  const score = (from: number, at: number): number => {
    if (at === query.length) return from === text.length ? CONTINUE_MATCH : PENALTY_NOT_COMPLETE;
    const key = from * width + at;
    const known = memo[key]!;
    if (known >= 0) return known;
    const char = queryLower.charAt(at);
    let best = 0;
    for (let found = lower.indexOf(char, from); found >= 0; found = lower.indexOf(char, found + 1)) {
      let s = score(found + 1, at + 1);
      if (s > best) {
        if (found === from) s *= CONTINUE_MATCH;
        else if (IS_GAP.test(text.charAt(found - 1))) {
          s *= NON_SPACE_WORD_JUMP;
          const gaps = text.slice(from, found - 1).match(COUNT_GAPS);
          if (gaps && from > 0) s *= Math.pow(PENALTY_SKIPPED, gaps.length);
        } else if (IS_SPACE.test(text.charAt(found - 1))) {
          s *= SPACE_WORD_JUMP;
          const spaces = text.slice(from, found - 1).match(COUNT_SPACES);
          if (spaces && from > 0) s *= Math.pow(PENALTY_SKIPPED, spaces.length);
        } else {
          s *= CHARACTER_JUMP;
          if (from > 0) s *= Math.pow(PENALTY_SKIPPED, found - from);
        }
        if (text.charAt(found) !== query.charAt(at)) s *= PENALTY_CASE_MISMATCH;
      }
      if (
        (s < TRANSPOSITION && lower.charAt(found - 1) === queryLower.charAt(at + 1)) ||
        (queryLower.charAt(at + 1) === queryLower.charAt(at) && lower.charAt(found - 1) !== queryLower.charAt(at))
      ) {
        const skipped = score(found + 1, at + 2);
        if (skipped * TRANSPOSITION > s) s = skipped * TRANSPOSITION;
      }
      if (s > best) best = s;
    }
    memo[key] = best;
    return best;
  };
  return score(0, 0);
}

interface IndexedEntry {
  group: number;
  entry: PaletteEntry;
  text: string;
  lower: string;
  label: string;
}

// The entries of the palette's groups with their match texts: the id, the label and the keywords,
// as the list's items carry them.
export interface PaletteIndex {
  groups: PaletteGroup[];
  entries: IndexedEntry[];
}

// A trailing "…" only says that a dialog follows: "rename workspace" is that entry's whole label.
const labelForMatch = (label: string) => foldForMatch(label.trim().replace(/…$/, ''));

export function paletteIndex(groups: PaletteGroup[]): PaletteIndex {
  const entries = groups.flatMap((g, group) =>
    g.entries.map((entry) => {
      const text = [entry.id, entry.label, ...entry.keywords].join(' ');
      return { group, entry, text, lower: foldForMatch(text), label: labelForMatch(entry.label) };
    }),
  );
  return { groups, entries };
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

// Each word of the query begins a word of `lower`, in the query's order.
function atWordStarts(lower: string, words: readonly string[]): boolean {
  let from = 0;
  for (const word of words) {
    let at = lower.indexOf(word, from);
    while (at > 0 && WORD_CHAR.test(lower.charAt(at - 1))) at = lower.indexOf(word, at + 1);
    if (at < 0) return false;
    from = at + word.length;
  }
  return true;
}

// How well an entry matches, best first: the label itself, the label's beginning, words of the
// label, words of the id or the keywords, and last any looser match. The fuzzy score alone would
// let a long label with the letters scattered over it beat the entry named exactly as typed.
const EXACT = 0;
const PREFIX = 1;
const LABEL_WORDS = 2;
const OTHER_WORDS = 3;
const FUZZY = 4;

function matchQuality(item: IndexedEntry, queryLower: string, words: readonly string[]): number {
  if (item.label === queryLower) return EXACT;
  if (item.label.startsWith(queryLower)) return PREFIX;
  if (atWordStarts(item.label, words)) return LABEL_WORDS;
  if (atWordStarts(item.lower, words)) return OTHER_WORDS;
  return FUZZY;
}

// Every entry that matches `search`, best first: by match quality, then by the fuzzy score, ties
// in the list's order (groups do not count); with nothing typed, every entry in order.
export function rankEntries(index: PaletteIndex, search: string): readonly IndexedEntry[] {
  const query = search.trim();
  if (query === '') return index.entries;
  const queryLower = foldForMatch(query);
  const words = queryLower.split(' ').filter((w) => w !== '');
  const scored: { item: IndexedEntry; quality: number; score: number }[] = [];
  for (const item of index.entries) {
    const score = matchScore(item.text, item.lower, query, queryLower);
    if (score > 0) scored.push({ item, quality: matchQuality(item, queryLower, words), score });
  }
  return scored.sort((a, b) => a.quality - b.quality || b.score - a.score).map((s) => s.item);
}

// The first `limit` of the ranked entries as the list shows them: in rank order, each run of
// entries from one group under that group's heading, so that a group's place never lifts a weaker
// match above a better one. With nothing typed the runs are the groups themselves.
export function rankedRuns(index: PaletteIndex, ranked: readonly IndexedEntry[], limit: number): PaletteGroup[] {
  const runs: PaletteGroup[] = [];
  let last = -1;
  for (const item of ranked.slice(0, limit)) {
    if (item.group !== last) {
      runs.push({ ...index.groups[item.group]!, entries: [] });
      last = item.group;
    }
    runs[runs.length - 1]!.entries.push(item.entry);
  }
  return runs;
}

export const rankPalette = (index: PaletteIndex, search: string, limit: number): PaletteGroup[] =>
  rankedRuns(index, rankEntries(index, search), limit);
