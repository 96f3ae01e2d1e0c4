import { beforeEach, describe, expect, it } from 'vitest';
import { workspace } from '../test/fixtures';
import { flush, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
  m.fake.handle('workspaces_refresh', () => []);
});

const main = workspace({ id: 1, is_main: true, branch: 'main', path: '/src/app' });
const feature = workspace({ id: 2, branch: 'feat/x', name: 'Checkout flow' });
const merging = { source: 'feat/x', target: 'main', conflicted: ['a.php'] };
const toasts = () => m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail]);

describe('merge store', () => {
  it('aborts only after confirmation, with the branch in the title and the toast', async () => {
    m.fake.handle('workspace_merge_state', () => merging).handle('workspace_merge_abort', () => null);
    await m.merge.getState().load(main);
    const declined = m.merge.getState().abort(main);
    expect(m.confirm.getState().request).toMatchObject({
      title: 'Abort the merge of feat/x?',
      confirmLabel: 'Abort merge',
      cancelLabel: 'Keep merging',
    });
    m.confirm.getState().answer(false);
    expect(await declined).toBe(false);
    expect(m.fake.callsOf('workspace_merge_abort')).toEqual([]);

    const accepted = m.merge.getState().abort(main);
    m.confirm.getState().answer(true);
    expect(await accepted).toBe(true);
    expect(toasts()).toEqual([['Merge aborted', 'main is back to before merging feat/x.']]);
  });

  it('asks without a branch and toasts without detail when the merge was never loaded', async () => {
    m.fake.handle('workspace_merge_abort', () => null).handle('workspace_merge_state', () => null);
    const aborting = m.merge.getState().abort(main);
    expect(m.confirm.getState().request?.title).toBe('Abort the merge?');
    m.confirm.getState().answer(true);
    await aborting;
    expect(toasts()).toEqual([['Merge aborted', undefined]]);
  });

  it('names the workspace of the merged branch when concluding', async () => {
    m.fake.handle('workspace_merge_state', () => merging).handle('workspace_merge_conclude', () => "Merge branch 'feat/x'");
    m.projects.setState({ workspaces: { 1: [main, feature] } });
    await m.merge.getState().load(main);
    expect(await m.merge.getState().conclude(main)).toBe(true);
    expect(toasts()).toEqual([
      ['Merge concluded', "Merge branch 'feat/x'. Finish Checkout flow again to clean up its workspace."],
    ]);
    expect(m.fake.callsOf('workspaces_refresh')).toEqual([{ projectId: 1 }]);
  });

  it('reports a failed conclusion and reloads the state', async () => {
    m.fake.handle('workspace_merge_state', () => merging).handle('workspace_merge_conclude', () => {
      throw { kind: 'invalid', message: 'conflict markers left in a.php' };
    });
    expect(await m.merge.getState().conclude(main)).toBe(false);
    expect(toasts()).toEqual([['Cannot conclude the merge', 'conflict markers left in a.php']]);
    expect(m.merge.getState().byWorkspace[1]).toEqual(merging);
  });

  it('opens an agent with the conflict prompt, or says there is nothing to resolve', async () => {
    m.settings.setState({ values: { default_agent: 'codex' } });
    m.fake.handle('workspace_merge_state', () => merging).handle('sessions_create', ({ session }) => ({ ...session, id: 5 }) as never);
    await m.merge.getState().resolveWithAgent(main);
    expect(m.fake.callsOf('sessions_create')).toEqual([
      {
        session: expect.objectContaining({
          workspace_id: 1,
          kind: 'agent',
          cwd: '/src/app',
          command: null,
          agent: 'codex',
          initial_prompt: expect.stringContaining('- a.php'),
        }),
      },
    ]);
    expect(m.sessions.useSessionsStore.getState().activeByWorkspace[1]).toBe(5);

    m.fake.handle('workspace_merge_state', () => null);
    m.merge.setState({ byWorkspace: {} });
    await m.merge.getState().resolveWithAgent(main);
    await flush();
    expect(toasts()).toEqual([['No merge in progress', 'Nothing left to resolve here.']]);
  });

  it('while watched, reloads on a change of its own folder only, and stops when released', async () => {
    m.fake.handle('merge_watch', () => null).handle('merge_unwatch', () => null).handle('workspace_merge_state', () => merging);
    const stop = m.merge.getState().watch(main);
    await flush();
    m.fake.emit('merge-changed', { path: '/src/other' });
    await flush();
    expect(m.fake.callsOf('workspace_merge_state')).toEqual([]);
    m.fake.emit('merge-changed', { path: '/src/app' });
    await flush();
    expect(m.merge.getState().byWorkspace[1]).toEqual(merging);
    stop();
    m.fake.emit('merge-changed', { path: '/src/app' });
    await flush();
    expect(m.fake.callsOf('workspace_merge_state')).toHaveLength(1);
    expect(m.fake.callsOf('merge_watch')).toEqual(m.fake.callsOf('merge_unwatch'));
  });

  it('answers a pending confirmation false when another is asked', async () => {
    const first = m.confirm.getState().ask({ title: 'One', message: '' });
    const second = m.confirm.getState().ask({ title: 'Two', message: '' });
    expect(await first).toBe(false);
    expect(m.confirm.getState().request).toMatchObject({ title: 'Two', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    m.confirm.getState().answer(true);
    expect(await second).toBe(true);
  });
});
