import { beforeEach, describe, expect, it } from 'vitest';
import { project, workspace } from '../test/fixtures';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let actions: typeof import('./workspaceActions');
beforeEach(async () => {
  m = await freshModules();
  actions = await import('./workspaceActions');
});

const titles = () => m.toasts.useToastStore.getState().toasts.map((t) => `${t.title}: ${t.detail ?? ''}`);

describe('finishing', () => {
  const ws = workspace({ id: 10, task_ref: 'ZQ-T7', branch: 'feat/x' });
  const main = workspace({ id: 1, is_main: true, branch: 'main', path: '/src/app', name: null });
  beforeEach(() => {
    m.projects.setState({
      projects: [project({ id: 1, vantorel_project_key: 'ZQ' })],
      workspaces: { 1: [main, ws] },
      selectedId: 10,
      view: 'workspace',
    });
    m.fake.handle('workspace_diff_summary', () => '2 files changed');
    m.fake.handle('workspaces_refresh', () => [main]);
  });

  it('a board comment that fails has its own toast; the workspace is still cleaned up', async () => {
    m.fake.handle('ws_finish', () => ({
      mode: 'merge',
      site: 'app-feat-x',
      branch: 'feat/x',
      base: 'main',
      pr_url: null,
      workspace_removed: true,
    }));
    const calls: string[] = [];
    m.board.setState({
      postBoardComment: async (ref: string, text: string) => {
        calls.push(`comment ${ref} ${JSON.stringify(text)}`);
        throw { kind: 'offline', message: 'the service is unreachable' };
      },
      loadDetails: async (ref: string, force?: boolean) => {
        calls.push(`details ${ref} ${force}`);
        return null;
      },
      refreshBoard: async (key: string) => {
        calls.push(`board ${key}`);
      },
    });
    m.dialogs.useFinishDialog.getState().show(ws, 'merge');

    const done = await actions.finishWorkspace(ws, { mode: 'merge', cleanup: true, message: 'feat: x' });

    expect(done).toBe(true);
    expect(m.fake.callsOf('ws_finish')).toEqual([{ workspaceId: 10, mode: 'merge', cleanup: true, message: 'feat: x' }]);
    expect(calls).toEqual([
      'comment ZQ-T7 "Merged `feat/x` into `main`. Workspace deleted.\\n\\n2 files changed"',
      'details ZQ-T7 true',
      'board ZQ',
    ]);
    expect(titles()).toEqual([
      'feat/x finished: Merged `feat/x` into `main`. Workspace deleted.',
      'Cannot update ZQ-T7 on Vantorel: the service is unreachable',
    ]);
    expect(m.projects.getState()).toMatchObject({ selectedId: null, workspaces: { 1: [main] } });
  });

  it('a merge stopped on conflicts selects the main checkout and closes the dialog', async () => {
    m.fake.handle('ws_finish', () => {
      throw { kind: 'ws', message: 'merge conflict in the main checkout' };
    });
    m.fake.handle('workspace_merge_state', ({ path }) =>
      path === '/src/app' ? { source: 'feat/x', target: 'main', conflicted: ['a.txt', 'b.txt'] } : null,
    );
    m.dialogs.useFinishDialog.getState().show(ws, 'merge');

    expect(await actions.finishWorkspace(ws, { mode: 'merge', cleanup: true, message: null })).toBe(false);

    expect(m.dialogs.useFinishDialog.getState().request).toBeNull();
    expect(m.projects.getState().selectedId).toBe(1);
    expect(titles()).toEqual([
      'Merging feat/x hit conflicts: merging feat/x into main · 2 conflicted files. Resolve them from main, then conclude the merge.',
    ]);
  });

  it('a failure without a merge in progress keeps the dialog and says why', async () => {
    m.fake.handle('ws_finish', () => {
      throw { kind: 'ws', message: 'the main checkout is dirty' };
    });
    m.fake.handle('workspace_merge_state', () => null);
    m.dialogs.useFinishDialog.getState().show(ws, 'merge');

    expect(await actions.finishWorkspace(ws, { mode: 'merge', cleanup: true, message: null })).toBe(false);

    expect(m.dialogs.useFinishDialog.getState().request).not.toBeNull();
    expect(titles()).toEqual(['Cannot finish feat/x: the main checkout is dirty']);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([]);
  });

  it('abandoning skips the diff summary; a kept workspace is refreshed, not forgotten', async () => {
    m.fake.handle('ws_finish', () => ({
      mode: 'abandon',
      site: 'app-feat-x',
      branch: 'feat/x',
      base: 'main',
      pr_url: null,
      workspace_removed: false,
    }));
    expect(await actions.finishWorkspace(ws, { mode: 'abandon', cleanup: true, message: null })).toBe(true);
    expect(m.fake.callsOf('workspace_diff_summary')).toEqual([]);
    expect(m.projects.getState().selectedId).toBe(10);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([{ projectId: 1 }]);
  });
});

describe('the file manager entry of "Open in"', () => {
  it('shows the folder instead of asking the opener', async () => {
    m.fake.handle('shell:reveal_item_in_dir', () => null);
    await actions.openIn(workspace({ path: '/src/app-feat-x' }), { name: 'File manager', path: 'xdg-open' });
    expect(m.fake.callsOf('open_in_app')).toEqual([]);
    expect(m.fake.callsOf('shell:reveal_item_in_dir')).toEqual([{ paths: ['/src/app-feat-x'] }]);
  });
});

describe('pushing', () => {
  const ws = workspace({ id: 10, project_id: 1, branch: 'feat/x' });

  it('says it is still pushing until the remote answers, then the outcome alone', async () => {
    const answers: { ok: (branch: string) => void; fail: (error: unknown) => void }[] = [];
    m.fake.handle(
      'workspace_push',
      () => new Promise<string>((ok, fail) => answers.push({ ok, fail })),
    );
    m.fake.handle('workspaces_refresh', () => []);

    const pushed = actions.push(ws);
    await Promise.resolve();
    expect(titles()).toEqual(['Pushing…: feat/x']);
    answers[0]!.ok('feat/x');
    await pushed;
    expect(titles()).toEqual(['Pushed: feat/x']);

    const failed = actions.push(ws);
    await Promise.resolve();
    expect(titles()).toEqual(['Pushed: feat/x', 'Pushing…: feat/x']);
    answers[1]!.fail({ kind: 'invalid', message: 'fatal: could not read Username: terminal prompts disabled' });
    await failed;
    expect(titles()).toEqual(['Pushed: feat/x', 'Push failed: fatal: could not read Username: terminal prompts disabled']);
  });
});
