import { describe, expect, it } from 'vitest';
import { project, workspace } from '../test/fixtures';
import { paletteGroups, type PaletteEntry, type PaletteGroup } from './palette';
import { paletteIndex, rankEntries, rankedRuns, type PaletteIndex } from './paletteRank';

type Context = Parameters<typeof paletteGroups>[0];

// What the palette shows for `search`: the first `limit` ranked entries in their runs.
const rankPalette = (index: PaletteIndex, search: string, limit: number) =>
  rankedRuns(index, rankEntries(index, search), limit);
const entry = (id: string, label: string, keywords: string[] = []): PaletteEntry => ({ id, label, keywords, run: () => {} });
const many: PaletteGroup = {
  id: 'workspaces',
  heading: 'Workspaces',
  entries: Array.from({ length: 300 }, (_, i) => entry(`workspace-${i}`, `feature/w${i}`, ['shop'])),
};
const current: PaletteGroup = {
  id: 'current',
  heading: 'main',
  entries: [entry('tab-shell', 'New shell tab', ['shell', 'terminal', 'tab']), entry('open-diff', 'Diff tab', ['diff'])],
};
const ids = (groups: PaletteGroup[]) => groups.flatMap((g) => g.entries.map((e) => e.id));
const rank = (groups: PaletteGroup[], search: string, limit: number) => rankPalette(paletteIndex(groups), search, limit);

describe('ranking', () => {
  it('shows the head of the list in order with nothing typed', () => {
    expect(ids(rank([current, many], '', 3))).toEqual(['tab-shell', 'open-diff', 'workspace-0']);
    expect(ids(rank([current, many], '  ', Infinity))).toHaveLength(302);
  });

  it('matches ids, labels and keywords, best first, at most the limit, and drops empty groups', () => {
    expect(rank([many, current], 'shell', 100)).toEqual([{ ...current, entries: [current.entries[0]] }]);
    expect(ids(rank([many, current], 'shop', 100))).toHaveLength(100);
    expect(ids(rank([many, current], 'diff', 100))).toEqual(['open-diff']);
    expect(rank([many, current], 'zzzz', 100)).toEqual([]);
  });

  it('puts the closer match first within a group and keeps the list order for equal scores', () => {
    expect(ids(rank([many], 'w12', 3))).toEqual(['workspace-12', 'workspace-120', 'workspace-121']);
    expect(ids(rank([current], 'tab', 5))).toEqual(['tab-shell', 'open-diff']);
  });
});

describe('ranking by match quality', () => {
  // The palette as it stands over a worktree of one project: all three groups are there.
  const shop = project({ id: 1, name: 'shop' });
  const main = workspace({ id: 1, is_main: true, branch: 'main', site: 'shop' });
  const feature = workspace({ id: 2, branch: 'feat/login', site: 'shop-feat-login', task_ref: 'ZQ-T3' });
  const handler = new Proxy({}, { get: () => () => {} });
  const groups = paletteGroups({
    projects: [shop],
    workspaces: { 1: [main, feature] },
    current: feature,
    openers: [],
    finishMode: 'pr',
    commands: [{ name: 'dev', command: 'npm run dev' }],
    quickTexts: [],
    ops: handler as Context['ops'],
    workspaceOps: handler as Context['workspaceOps'],
    gitOps: handler as Context['gitOps'],
  });
  const index = paletteIndex(groups);
  const first = (search: string) => ids(rankPalette(index, search, 3));

  it.each([
    // An exact label outranks a longer label with the same words, though its group comes later.
    ['New workspace', 'new-workspace'],
    ['new workspace', 'new-workspace'],
    ['Rename workspace', 'action-rename'],
    // The label's beginning, in the last group, over letters scattered in an earlier one.
    ['shor', 'shortcuts'],
    ['keyb', 'shortcuts'],
    ['sett', 'settings'],
    ['Finish (M', 'action-finish-merge'],
    // Words of the label, in order, over looser matches.
    ['shell tab', 'tab-shell'],
    ['agent codex', 'tab-agent-codex'],
    ['login', 'workspace-2'],
    // A keyword's beginning over a fuzzy match of the labels.
    ['hotk', 'shortcuts'],
    ['termin', 'tab-shell'],
    // Nothing matches at a word start: the fuzzy score decides.
    ['nwsp', 'new-workspace'],
  ])('%s → %s first', (search, id) => {
    expect(first(search)[0]).toBe(id);
  });

  it('never lets a group outrank a better match: the list is in rank order, a group in several runs', () => {
    const runs = rankPalette(index, 'shor', Infinity).map((g) => [g.heading, g.entries.map((e) => e.label)]);
    expect(runs).toEqual([
      ['Vantorel Tavrick', ['Keyboard shortcuts']],
      ['feat/login', ['Push to origin/feat/login', 'Show in file manager']],
      ['Vantorel Tavrick', ['New workspace']],
    ]);
  });

  it('keeps exact before prefix before word start before the rest, the list order breaking ties', () => {
    const g = (id: PaletteGroup['id'], ...entries: PaletteEntry[]): PaletteGroup => ({ id, heading: id, entries });
    const table = paletteIndex([
      g('workspaces', entry('fuzzy', 'Clone or pull yarn')),
      g('current', entry('words', 'Quick copy text'), entry('keyword', 'Duplicate', ['copy'])),
      g('kestrin', entry('prefix', 'Copy all'), entry('exact', 'Copy'), entry('prefix-2', 'Copying')),
    ]);
    expect(ids(rankPalette(table, 'copy', Infinity))).toEqual(['exact', 'prefix', 'prefix-2', 'words', 'keyword', 'fuzzy']);
  });
});
