// The fuzzy score of cmdk's own filter (a match that favours consecutive letters and word
// starts), with a flat memo table in place of a keyed one.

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
