import { describe, expect, it } from 'vitest';
import type { PaletteEntry, PaletteGroup } from '../lib/palette';
import { MATCH_LIMIT, shownGroups } from './CommandPalette';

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

describe('shownGroups', () => {
  it('shows the head of the list first, in order, and everything once the limit lifts', () => {
    expect(ids(shownGroups([current, many], '', 3))).toEqual(['tab-shell', 'open-diff', 'workspace-0']);
    expect(ids(shownGroups([current, many], '  ', Infinity))).toHaveLength(302);
  });

  it('matches labels and keywords, best first, at most the match limit, and drops empty groups', () => {
    expect(ids(shownGroups([many, current], 'shell', Infinity))).toEqual(['tab-shell']);
    expect(ids(shownGroups([many, current], 'shop', 3))).toHaveLength(MATCH_LIMIT);
    expect(shownGroups([many, current], 'zzzz', Infinity)).toEqual([]);
  });
});
