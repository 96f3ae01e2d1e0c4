import { beforeEach, describe, expect, it } from 'vitest';
import type { AttentionItem } from '../bridge';
import { session } from '../test/fixtures';
import { deferred, freshModules, type Deferred } from '../test/testSupport';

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

  it('asks once more for a burst of loads while one is on its way, and shows the core\'s last list', async () => {
    const answers: Deferred<AttentionItem[]>[] = [];
    m.fake.handle('attention_list', () => {
      answers.push(deferred<AttentionItem[]>());
      return answers.at(-1)!.promise;
    });
    const loads = Array.from({ length: 40 }, () => m.attention.getState().load());
    expect(answers).toHaveLength(1);
    answers[0]!.resolve([item(1, 7, 'question')]);
    await new Promise((r) => setTimeout(r, 0));
    expect(answers).toHaveLength(2);
    answers[1]!.resolve([item(2, 8, 'permission'), item(1, 7, 'question')]);
    await Promise.all(loads);
    expect(m.fake.callsOf('attention_list')).toHaveLength(2);
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2, 1]);
  });

  it('keeps out the items resolved here after a list was asked for, and the next list is the core\'s', async () => {
    const answers = [deferred<AttentionItem[]>(), deferred<AttentionItem[]>()];
    let n = 0;
    m.fake.handle('attention_list', () => answers[n++]!.promise).handle('attention_resolve_session', () => null);
    m.attention.setState({ items: [item(1, 7, 'question')] });
    const older = m.attention.getState().load();
    await m.attention.getState().resolveSession(7);
    const newer = m.attention.getState().load();
    answers[0]!.resolve([item(1, 7, 'question'), item(2, 8, 'done')]);
    await older;
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2]);
    await new Promise((r) => setTimeout(r, 0));
    answers[1]!.resolve([item(2, 8, 'done'), item(3, 8, 'question')]);
    await newer;
    expect(m.attention.getState().items.map((i) => i.id)).toEqual([2, 3]);
  });

  it('keeps the shown list when a load answers the same items, and the records of the items that did not change', async () => {
    m.fake.handle('attention_list', () => [item(1, 7, 'question'), item(2, 8, 'done')]);
    await m.attention.getState().load();
    const shown = m.attention.getState().items;
    let changes = 0;
    const stop = m.attention.subscribe(() => changes++);
    await m.attention.getState().load();
    stop();
    expect(m.attention.getState().items).toBe(shown);
    expect(changes).toBe(0);
    m.fake.handle('attention_list', () => [item(3, 9, 'permission'), item(1, 7, 'question'), { ...item(2, 8, 'done'), message: 'Finished' }]);
    await m.attention.getState().load();
    const [added, kept, edited] = m.attention.getState().items;
    expect([added!.id, kept, edited!.message]).toEqual([3, shown[0], 'Finished']);
  });
});
