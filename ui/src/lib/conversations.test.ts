import { describe, expect, it } from 'vitest';
import type { ProjectSession } from '../bridge/types';
import { workspace } from '../test/fixtures';
import { conversationRow } from './conversations';

const main = workspace({ id: 1, path: '/p', is_main: true, branch: 'main' });
const a = workspace({ id: 2, path: '/p/.worktrees/a', branch: 'feat/a' });
const ab = workspace({ id: 3, path: '/p/.worktrees/ab', branch: 'feat/ab' });
const all = [main, a, ab];

const conv = (over: Partial<ProjectSession>): ProjectSession => ({
  agent: 'claude',
  uuid: 'u1',
  title: 'Fix it',
  last_prompt: null,
  last_reply: null,
  prompts: 1,
  git_branch: 'feat/a',
  cwd: '/p/.worktrees/a',
  modified_ms: 0,
  archived: false,
  ...over,
});

describe('the workspace of a conversation folder', () => {
  it.each([
    ['/p/.worktrees/a/src', 2],
    ['/p/.worktrees/ab', 3],
    ['/p/src', 1],
    ['/p', 1],
    ['/px/src', null],
    ['/elsewhere', null],
  ])('%s → %s', (cwd, id) => {
    expect(conversationRow(conv({ cwd }), all, new Set()).workspace?.id ?? null).toBe(id);
  });
});

describe('conversation rows', () => {
  it.each([
    { name: 'resume in its workspace', c: conv({}), open: [], want: { where: 'feat/a', action: 'resume', disabled: false } },
    { name: 'show when open', c: conv({}), open: ['u1'], want: { where: 'feat/a', action: 'show', disabled: false, isOpen: true } },
    { name: 'outside every workspace', c: conv({ cwd: '/tmp/x', git_branch: 'old' }), open: [], want: { where: 'old', disabled: true } },
    { name: 'archived', c: conv({ archived: true }), open: [], want: { where: 'feat/a · archived', action: 'restore', disabled: false } },
    {
      name: 'archived without branch',
      c: conv({ archived: true, git_branch: null }),
      open: [],
      want: { where: 'no branch recorded · archived', disabled: true },
    },
  ])('$name', ({ c, open, want }) => {
    expect(conversationRow(c, all, new Set(open))).toMatchObject(want);
  });
});
