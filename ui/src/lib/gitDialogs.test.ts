import { describe, expect, it } from 'vitest';
import type { Changes, FinishMode } from '../bridge';
import { diffEntry as entry } from '../test/fixtures';
import {
  commitSelection,
  defaultSelection,
  destroyStatus,
  finishStatus,
  listTicks,
  needsCommitMessage,
  partialPaths,
  selectionKey,
  toggleList,
  type GitStateAnswer,
} from './gitDialogs';

const state = (dirty: boolean, unpushed: number, has_upstream = false, toMerge?: number | null): GitStateAnswer => ({
  state: { dirty, unpushed, has_upstream },
  ...(toMerge === undefined ? {} : { toMerge }),
});
const line = (s: { lead: string; text: string; tone: string }) => `${s.lead}${s.text} (${s.tone})`;

describe('status lines', () => {
  it.each<{ answer: GitStateAnswer; mode: FinishMode; want: string; asks?: boolean }>([
    { answer: state(true, 2), mode: 'abandon', want: 'Lost: uncommitted changes · 2 commits not on the base (red)' },
    { answer: state(false, 1, true), mode: 'abandon', want: 'Lost: 1 commit not on the remote (red)' },
    { answer: state(false, 0), mode: 'abandon', want: 'Nothing to lose (green)' },
    { answer: state(false, 1), mode: 'pr', want: 'Clean · 1 commit to push (green)' },
    { answer: state(false, 0), mode: 'pr', want: 'Clean · 0 commits to push (green)' },
    { answer: state(false, 3), mode: 'merge', want: 'Clean · 3 commits to merge (green)' },
    { answer: state(true, 0), mode: 'merge', want: 'Clean · 0 commits to merge (green)', asks: true },
    // The merge counts what it brings into the base, not what the upstream lacks.
    { answer: state(false, 0, true, 2), mode: 'merge', want: 'Clean · 2 commits to merge (green)' },
    { answer: state(false, 1, true, 3), mode: 'merge', want: 'Clean · 3 commits to merge (green)' },
    { answer: state(false, 0, false, 1), mode: 'merge', want: 'Clean · 1 commit to merge (green)' },
    { answer: state(false, 0, true, 0), mode: 'merge', want: 'Clean · 0 commits to merge (green)' },
    // Commits that could not be listed: the state's count where it was taken against the base.
    { answer: state(false, 2, false, null), mode: 'merge', want: 'Clean · 2 commits to merge (green)' },
    { answer: state(false, 2, true, null), mode: 'merge', want: 'Clean · 0 commits to merge (green)' },
    { answer: state(false, 0, true, 2), mode: 'pr', want: 'Clean · 0 commits to push (green)' },
    { answer: state(false, 1, true, 2), mode: 'abandon', want: 'Lost: 1 commit not on the remote (red)' },
    { answer: { error: 'not a git repository' }, mode: 'abandon', want: 'Could not check git: not a git repository (amber)' },
    { answer: { error: 'timeout' }, mode: 'pr', want: 'Could not check git: timeout (amber)' },
  ])('$mode: $want', ({ answer, mode, want, asks = false }) => {
    expect(line(finishStatus(answer, mode))).toBe(want);
    expect(needsCommitMessage(answer, mode)).toBe(asks);
  });

  it.each([
    { answer: state(true, 0), want: '⚠ Uncommitted changes will be lost. (amber)' },
    { answer: state(false, 4), want: 'Clean, nothing will be lost (green)' },
    { answer: { error: 'boom' }, want: 'Could not check git: boom (amber)' },
  ])('destroy: $want', ({ answer, want }) => expect(line(destroyStatus(answer))).toBe(want));
});


describe('selections', () => {
  const changes: Changes = {
    staged: [entry('a.ts'), entry('new.ts', { status: 'renamed', old_path: 'old.ts' })],
    unstaged: [entry('a.ts'), entry('b.ts')],
  };
  const keys = (...k: string[]) => new Set(k);

  it.each([
    { name: 'everything ticked', ticked: keys('staged:a.ts', 'staged:new.ts', 'unstaged:a.ts', 'unstaged:b.ts'), want: null },
    { name: 'a rename alone', ticked: keys('staged:new.ts'), want: { staged: ['old.ts', 'new.ts'], unstaged: [] } },
    { name: 'one path in one list', ticked: keys('unstaged:a.ts'), want: { staged: [], unstaged: ['a.ts'] } },
    { name: 'nothing', ticked: keys(), want: { staged: [], unstaged: [] } },
  ])('$name', ({ ticked, want }) => expect(commitSelection(changes, ticked)).toEqual(want));

  it('ticks the staged entries by default, else the unstaged ones', () => {
    expect([...defaultSelection(changes)]).toEqual(['staged:a.ts', 'staged:new.ts']);
    expect([...defaultSelection({ staged: [], unstaged: changes.unstaged })]).toEqual(['unstaged:a.ts', 'unstaged:b.ts']);
  });

  it('list headers tick all, clear all, and read partial ticks', () => {
    const some = keys(selectionKey('unstaged', 'a.ts'));
    expect(listTicks(changes.unstaged, 'unstaged', some)).toBe('some');
    const all = toggleList(changes.unstaged, 'unstaged', some);
    expect(listTicks(changes.unstaged, 'unstaged', all)).toBe('all');
    expect(listTicks(changes.staged, 'staged', all)).toBe('none');
    expect([...toggleList(changes.unstaged, 'unstaged', all)]).toEqual([]);
  });

  it('a path staged and changed on disk is partial', () => {
    expect([...partialPaths(changes)]).toEqual(['a.ts']);
  });
});
