import { beforeEach, describe, expect, it } from 'vitest';
import type { AttentionItem } from '../bridge';
import { session } from '../test/fixtures';
import { deferred, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

const item = (id: number, session_id: number, kind: AttentionItem['kind']): AttentionItem => ({
  id,
  session_id,
  workspace_id: 1,
  project_name: 'app',
  branch: 'feat/x',
  task_ref: null,
  kind,
  message: '',
  created_at: '2026-01-01 10:00:00',
});

describe('attention store', () => {
  it('seen resolves only the done items of that session, once', async () => {
    m.fake.handle('attention_resolve', () => null);
    m.attention.setState({ items: [item(1, 7, 'done'), item(2, 7, 'question'), item(3, 7, 'done'), item(4, 8, 'done')] });
    await Promise.all([m.attention.getState().seen(7), m.attention.getState().seen(7)]);
    expect(m.fake.callsOf('attention_resolve')).toEqual([{ attentionId: 1 }, { attentionId: 3 }]);
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2, 4]);
  });

  it('reloads the whole list when one resolution fails', async () => {
    m.fake
      .handle('attention_resolve', ({ attentionId }) => {
        if (attentionId === 3) throw { kind: 'db', message: 'x' };
        return null;
      })
      .handle('attention_list', () => [item(3, 7, 'done')]);
    m.attention.setState({ items: [item(1, 7, 'done'), item(3, 7, 'done')] });
    await m.attention.getState().resolveDone();
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([3]);
  });

  it('sends nothing for typing into a session without open items', async () => {
    m.attention.setState({ items: [item(1, 7, 'question')] });
    await m.attention.getState().resolveSession(9);
    expect(m.fake.calls).toEqual([]);
  });

  it.each([
    { kind: 'done' as const, left: [] },
    { kind: 'permission' as const, left: [1] },
  ])('opening a $kind item shows its session', async ({ kind, left }) => {
    const { openAttentionItem } = await import('../flows/navigation');
    m.sessions.useSessionsStore.setState({ byWorkspace: { 1: [session({ id: 6, workspace_id: 1 }), session({ id: 7, workspace_id: 1 })] } });
    m.fake.handle('attention_resolve', () => null).handle('sessions_touch', () => null);
    m.attention.setState({ items: [item(1, 7, kind)] });
    await openAttentionItem(item(1, 7, kind));
    expect(m.projects.getState()).toMatchObject({ selectedId: 1, view: 'workspace' });
    expect(m.sessions.useSessionsStore.getState()).toMatchObject({ activeByWorkspace: { 1: 7 }, focusRequest: { sessionId: 7 } });
    expect(m.attention.getState().items.map((i) => i.id)).toEqual(left);
  });

  it('takes only the latest list, without the items resolved here since it was asked for', async () => {
    const answers = [deferred<AttentionItem[]>(), deferred<AttentionItem[]>()];
    let n = 0;
    m.fake.handle('attention_list', () => answers[n++]!.promise).handle('attention_resolve_session', () => null);
    m.attention.setState({ items: [item(1, 7, 'question')] });
    const older = m.attention.getState().load();
    const newer = m.attention.getState().load();
    await m.attention.getState().resolveSession(7);
    answers[1]!.resolve([item(1, 7, 'question'), item(2, 8, 'done')]);
    await newer;
    answers[0]!.resolve([item(1, 7, 'question')]);
    await older;
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2]);
  });
});
