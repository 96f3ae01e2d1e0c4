import { describe, expect, it } from 'vitest';
import { workspace } from '../test/fixtures';
import type { FinishResult } from '../bridge';
import {
  commitMessage,
  finishSummary,
  gitActionList,
  headerActions,
  taskTitle,
  workspaceActionList,
  type WorkspaceOps,
} from './workspaceActions';

const noop = () => {};
const ops: WorkspaceOps = {
  preview: noop,
  openInDefault: noop,
  copyPath: noop,
  revealInFinder: noop,
  rename: noop,
  finish: noop,
  openPr: noop,
  archive: noop,
  destroy: noop,
};

describe('commit line', () => {
  it.each([
    { branch: 'fix/login-timeout-ZQ-T12', ref: 'ZQ-T12', title: null, want: 'fix: login timeout ZQ-T12' },
    { branch: 'spike/new-parser', ref: null, title: null, want: 'feat: new parser' },
    { branch: 'feat/sso-ZQ-T12', ref: 'ZQ-T12', title: 'Add SSO login', want: 'feat: add SSO login ZQ-T12' },
    { branch: 'feat/sso-ZQ-T12', ref: 'ZQ-T12', title: 'SSO login', want: 'feat: SSO login ZQ-T12' },
    { branch: 'feat/add-login-ZQ-T42', ref: 'ZQ-T42', title: null, want: 'feat: add login ZQ-T42' },
    { branch: 'feat/add-login-ZQ-T42', ref: 'ZQ-T42', title: 'Add login page', want: 'feat: add login page ZQ-T42' },
    { branch: 'wip-thing', ref: null, title: null, want: 'feat: wip thing' },
    { branch: 'hotfix/crash', ref: null, title: null, want: 'feat: crash' },
    { branch: 'docs/readme', ref: null, title: 'API keys', want: 'docs: API keys' },
    { branch: 'feat/x', ref: null, title: '  Élan vital ', want: 'feat: élan vital' },
    { branch: 'fix/x', ref: null, title: '   ', want: 'fix: x' },
    { branch: 'chore/clean__up--', ref: null, title: null, want: 'chore: clean up' },
    { branch: 'feat/api/v2_keys', ref: null, title: null, want: 'feat: api/v2 keys' },
    { branch: 'feat', ref: null, title: null, want: 'feat: feat' },
  ])('$branch with $title', ({ branch, ref, title, want }) => {
    expect(commitMessage({ branch, task_ref: ref }, title)).toBe(want);
  });
});

describe('finishSummary', () => {
  const result = (over: Partial<FinishResult>): FinishResult => ({
    mode: 'pr',
    site: 'app-feat-x',
    branch: 'feat/x',
    base: 'main',
    pr_url: null,
    workspace_removed: false,
    ...over,
  });
  it.each([
    { r: result({ pr_url: 'https://gh.test/pr/3', workspace_removed: true }), want: 'PR opened: https://gh.test/pr/3 Workspace deleted.' },
    { r: result({}), want: 'Branch `feat/x` pushed, PR to open by hand.' },
    { r: result({ mode: 'merge', workspace_removed: true }), want: 'Merged `feat/x` into `main`. Workspace deleted.' },
    { r: result({ mode: 'merge' }), want: 'Merged `feat/x` into `main`.' },
    { r: result({ mode: 'abandon', workspace_removed: true }), want: 'Workspace `app-feat-x` abandoned, branch `feat/x` dropped.' },
  ])('$want', ({ r, want }) => expect(finishSummary(r)).toBe(want));
});

describe('header', () => {
  const ids = (w: ReturnType<typeof workspace>) => {
    const { buttons, more } = headerActions(workspaceActionList(w, [], 'pr', ops), w.stale);
    return { buttons: buttons.map((a) => a.id), more: more.map((a) => a.id) };
  };
  it.each([
    {
      name: 'main checkout with a preview',
      ws: workspace({ is_main: true, url: 'http://a.test' }),
      buttons: ['preview', 'open'],
      more: ['copy-path', 'finder', 'rename'],
    },
    {
      name: 'stale worktree',
      ws: workspace({ stale: true, url: 'http://a.test' }),
      buttons: ['preview', 'open', 'destroy'],
      more: ['copy-path', 'finder', 'rename', 'archive'],
    },
    {
      name: 'plain worktree',
      ws: workspace(),
      buttons: ['open', 'finish'],
      more: ['copy-path', 'finder', 'rename', 'open-pr', 'archive', 'destroy'],
    },
  ])('$name', ({ ws, buttons, more }) => expect(ids(ws)).toEqual({ buttons, more }));
});

describe('gitActionList', () => {
  const gitOps = { commit: noop, push: noop, finish: noop };
  it.each([
    { name: 'worktree', ws: workspace({ base: 'develop' }), want: ['Commit…', 'Commit and push…', 'Push to origin/feat/x', 'Merge into develop…'] },
    { name: 'main checkout', ws: workspace({ is_main: true, branch: 'main' }), want: ['Commit…', 'Commit and push…', 'Push to origin/main'] },
    { name: 'stale', ws: workspace({ stale: true }), want: [] },
  ])('$name', ({ ws, want }) => expect(gitActionList(ws, gitOps).map((a) => a.label)).toEqual(want));
});

describe('taskTitle', () => {
  const board = { tasks: [{ ref: 'ZQ-T1', title: 'From the board' }] } as never;
  it.each([
    { name: 'details first', details: { 'ZQ-T1': { summary: { title: 'From details' } } }, want: 'From details' },
    { name: 'details without a summary', details: { 'ZQ-T1': {} }, want: 'From the board' },
    { name: 'the board', details: {}, want: 'From the board' },
  ])('$name', ({ details, want }) => expect(taskTitle('ZQ-T1', { ZQ: board }, details as never)).toBe(want));
  it('nothing loaded', () => expect(taskTitle('ZQ-T9', { ZQ: board }, {})).toBeNull());
});
