import { defaultFilter } from 'cmdk';
import { describe, expect, it } from 'vitest';
import { foldForMatch, matchScore } from './matchScore';

const score = (text: string, query: string) => matchScore(text, foldForMatch(text), query, foldForMatch(query));

describe('matchScore', () => {
  // The list's order must not change with the faster scoring: each case scores as cmdk's own filter.
  it.each([
    ['workspace-12 feature/w01 w1 p03-1 p03', 'p1w0'],
    ['workspace-12 feature/w01 w1 p03-1 p03', 'w01'],
    ['tab-shell New shell tab shell terminal tab', 'shell'],
    ['tab-shell New shell tab shell terminal tab', 'SHELL'],
    ['tab-shell New shell tab shell terminal tab', 'nst'],
    ['open-diff Diff tab diff changes review', 'dif'],
    ['open-diff Diff tab diff changes review', 'xyz'],
    ['settings Settings preferences openers ide', 'sttings'],
    ['settings Settings preferences openers ide', 'setitngs'],
    ['action-finish-merge Finish and merge', 'finish merge'],
    ['action-finish-merge Finish and merge', 'finish-merge'],
    ['git-commit-push Commit and push git commit push', 'cp'],
    ['a/b_c+d.e#f"g@h[i(j{k&l m-n', 'bdfhjln'],
    ['p', 'pp'],
    ['appl', 'pp'],
    ['', 'a'],
    ['abc', ''],
  ])('%s ← %s', (text, query) => {
    expect(score(text, query)).toBeCloseTo(defaultFilter(text, query), 12);
  });

  it('scores generated texts and queries as the filter does', () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const letters = 'abAB/-_ .c1';
    const word = (n: number) => Array.from({ length: n }, () => letters[next() % letters.length]).join('');
    for (let i = 0; i < 500; i++) {
      const text = word(1 + (next() % 24));
      const query = word(1 + (next() % 4));
      expect([text, query, score(text, query)]).toEqual([text, query, expect.closeTo(defaultFilter(text, query), 12)]);
    }
  });
});
