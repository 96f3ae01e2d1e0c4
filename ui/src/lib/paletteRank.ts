// The palette's ranking: the fuzzy score (matchScore) over a lowercase text made once per entry
// list rather than once per entry and keystroke, and above it the match quality, so that the entry
// named as typed comes before a long label with the letters scattered over it.

import { foldForMatch, matchScore } from './matchScore';
import type { PaletteEntry, PaletteGroup } from './palette';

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
