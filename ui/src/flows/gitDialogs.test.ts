import { beforeEach, describe, expect, it } from 'vitest';
import { project, workspace } from '../test/fixtures';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let flows: typeof import('./gitDialogs');
beforeEach(async () => {
  m = await freshModules();
  flows = await import('./gitDialogs');
  m.projects.setState({ projects: [project()], workspaces: { 1: [workspace()] } });
  m.fake.handle('workspaces_refresh', () => []);
});

const titles = () => m.toasts.useToastStore.getState().toasts.map((t) => t.title);
const ws = workspace({ path: '/src/app-feat-x', base: 'main' });

describe('pull request', () => {
  it('a retry after a failed push makes no second commit', async () => {
    m.fake.handle('workspace_commit', () => null);
    let pushes = 0;
    m.fake.handle('workspace_push', () => {
      if (++pushes === 1) throw { kind: 'git', message: 'rejected' };
      return 'feat/x';
    });
    m.fake.handle('workspace_open_pr', () => 'https://gh.test/pr/9');
    const progress = { committed: false, pushed: false };
    const steps: (string | null)[] = [];
    const plan = { commitMessage: 'feat: x', title: 'feat: x' };

    expect(await flows.openPullRequest(ws, plan, progress, (s) => steps.push(s))).toBe(false);
    expect(titles()).toEqual(['Cannot open the pull request']);
    expect(await flows.openPullRequest(ws, plan, progress, (s) => steps.push(s))).toBe(true);

    expect(m.fake.callsOf('workspace_commit')).toEqual([{ path: '/src/app-feat-x', message: 'feat: x', selection: null }]);
    expect(m.fake.callsOf('workspace_push')).toHaveLength(2);
    expect(m.fake.callsOf('workspace_open_pr')).toEqual([{ path: '/src/app-feat-x', base: 'main', title: 'feat: x' }]);
    expect(steps).toEqual(['commit', 'push', null, 'push', 'pr', null]);
    const opened = m.toasts.useToastStore.getState().toasts.at(-1)!;
    expect(opened).toMatchObject({ title: 'Pull request opened', detail: 'https://gh.test/pr/9', action: { label: 'Open in browser' } });
  });
});

describe('commit', () => {
  it.each([
    { name: 'commit alone', push: false, pushFails: false, want: ['Committed'] },
    { name: 'commit and push', push: true, pushFails: false, want: ['Committed and pushed'] },
    { name: 'a push that fails after the commit', push: true, pushFails: true, want: ['Committed, but the push failed'] },
  ])('$name closes the dialog', async ({ push, pushFails, want }) => {
    m.fake.handle('workspace_commit', () => null);
    m.fake.handle('workspace_push', () => {
      if (pushFails) throw { kind: 'git', message: 'no upstream' };
      return 'feat/x';
    });
    const selection = { staged: [], unstaged: ['a.txt'] };
    expect(await flows.commitChanges(ws, { message: 'feat: x', selection, push }, () => {})).toBe(true);
    expect(titles()).toEqual(want);
    expect(m.fake.callsOf('workspace_commit')).toEqual([{ path: ws.path, message: 'feat: x', selection }]);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([{ projectId: 1 }]);
  });

  it('a refused commit keeps the dialog open and pushes nothing', async () => {
    m.fake.handle('workspace_commit', () => {
      throw { kind: 'git', message: 'a commit message is required' };
    });
    expect(await flows.commitChanges(ws, { message: 'x', selection: null, push: true }, () => {})).toBe(false);
    expect(titles()).toEqual(['Commit failed']);
    expect(m.fake.callsOf('workspace_push')).toEqual([]);
  });

  it('a commit made while the index was left as it was says so and closes the dialog', async () => {
    const message =
      'the commit 1a2b3c4 was made, but the index was not brought in line with it (EISDIR): until it is, git status shows the committed files as changes; do not commit them again';
    m.fake.handle('workspace_commit', () => {
      throw { kind: 'invalid', message };
    });
    expect(await flows.commitChanges(ws, { message: 'x', selection: { staged: ['a'], unstaged: [] }, push: true }, () => {})).toBe(true);
    expect(titles()).toEqual(['Committed, but the index was not updated']);
    expect(m.toasts.useToastStore.getState().toasts.at(-1)!.detail).toBe(message);
    expect(m.fake.callsOf('workspace_push')).toEqual([]);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([{ projectId: 1 }]);
  });
});

describe('destroy', () => {
  it('removes the workspace from the page after the tool did', async () => {
    m.projects.setState({ selectedId: 10, view: 'workspace' });
    m.fake.handle('ws_destroy', () => null);
    m.dialogs.useDestroyDialog.getState().request(ws);
    expect(await flows.destroyWorkspace(ws, true)).toBe(true);
    expect(m.fake.callsOf('ws_destroy')).toEqual([{ projectId: 1, workspaceId: 10, keepDb: true }]);
    expect(m.dialogs.useDestroyDialog.getState().workspace).toBeNull();
    expect(m.projects.getState().selectedId).toBeNull();
    expect(titles()).toEqual(['Workspace destroyed']);
  });

  it('a failure keeps the dialog and the selection', async () => {
    m.projects.setState({ selectedId: 10, view: 'workspace' });
    m.fake.handle('ws_destroy', () => {
      throw { kind: 'ws', message: 'worktree is locked' };
    });
    m.dialogs.useDestroyDialog.getState().request(ws);
    expect(await flows.destroyWorkspace(ws, false)).toBe(false);
    expect(m.dialogs.useDestroyDialog.getState().workspace).toBe(ws);
    expect(m.projects.getState().selectedId).toBe(10);
    expect(m.toasts.useToastStore.getState().toasts.map((t) => `${t.title}: ${t.detail}`)).toEqual(['Destroy failed: worktree is locked']);
  });
});

describe('finish state', () => {
  const pushed = { dirty: false, unpushed: 0, has_upstream: true };
  const commit = (sha: string) => ({ sha, subject: sha, age: '' });
  it.each([
    { mode: 'merge' as const, commits: () => [commit('b2'), commit('a1')], want: { state: pushed, toMerge: 2 } },
    {
      mode: 'merge' as const,
      commits: () => {
        throw { kind: 'invalid', message: 'no merge base with `main`' };
      },
      want: { state: pushed, toMerge: null },
    },
    { mode: 'pr' as const, commits: () => [commit('a1')], want: { state: pushed } },
  ])('$mode: $want', async ({ mode, commits, want }) => {
    m.fake.handle('workspace_git_state', () => pushed);
    m.fake.handle('diff_commits', commits);
    expect(await flows.readFinishState(ws, mode)).toEqual(want);
    expect(m.fake.callsOf('diff_commits')).toEqual(mode === 'merge' ? [{ path: ws.path, base: 'main' }] : []);
  });

  it('a failed state read stays the failure', async () => {
    m.fake.handle('workspace_git_state', () => {
      throw { kind: 'invalid', message: 'background task failed: gone' };
    });
    m.fake.handle('diff_commits', () => []);
    expect(await flows.readFinishState(ws, 'merge')).toEqual({ error: 'background task failed: gone' });
  });
});
