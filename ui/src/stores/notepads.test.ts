import { beforeEach, describe, expect, it } from 'vitest';
import type { Notepad } from '../bridge';
import { session } from '../test/fixtures';
import { deferred, freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
beforeEach(async () => {
  m = await freshModules();
});

const pad = (id: number): Notepad => ({
  id,
  project_id: 1,
  name: null,
  body: 'text',
  created_at: '2026-01-01 10:00:00',
  updated_at: '2026-01-01 10:00:00',
});

describe('notepads store', () => {
  it('lists a project once for two ensure calls, and not again once loaded', async () => {
    const list = deferred<Notepad[]>();
    m.fake.handle('notepads_list', () => list.promise);
    const both = Promise.all([m.notepads.getState().ensure(1), m.notepads.getState().ensure(1)]);
    list.resolve([pad(1)]);
    await both;
    await m.notepads.getState().ensure(1);
    expect(m.fake.callsOf('notepads_list')).toHaveLength(1);
    expect(m.notepads.getState().byProject[1]).toEqual([pad(1)]);
  });

  it('reports a failed save and marks it refused, but not one of a notepad deleted meanwhile', async () => {
    const saves = [deferred<string>(), deferred<string>()];
    let n = 0;
    m.fake.handle('notepads_save', () => saves[n++]!.promise).handle('notepads_delete', () => [41, 42]);
    m.notepads.setState({ byProject: { 1: [pad(1), pad(2)] }, loaded: { 1: true } });
    const kept = m.notepads.getState().save(1, 'a');
    const deleted = m.notepads.getState().save(2, 'b');
    const shown = [session({ id: 40 }), session({ id: 41 }), session({ id: 42 })];
    m.sessions.useSessionsStore.setState({ byWorkspace: { 10: shown } });
    await m.notepads.getState().remove(2);
    saves[0]!.reject({ kind: 'db', message: 'disk full' });
    saves[1]!.reject({ kind: 'db', message: 'no such notepad' });
    await expect(kept).rejects.toEqual({ kind: 'db', message: 'disk full' });
    await deleted;
    expect(m.toasts.useToastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Cannot save the notepad', 'disk full']]);
    expect(m.notepads.getState().saving).toEqual({});
    expect(m.notepads.getState().refused).toEqual({ 1: 'disk full' });
    expect(m.sessions.useSessionsStore.getState().byWorkspace[10]!.map((r) => r.id)).toEqual([40]);
  });

  it('saves every refused body again, the text the page holds, until one goes through', async () => {
    const stored: [number, string][] = [];
    let full = true;
    m.fake.handle('notepads_save', ({ notepadId, body }) => {
      if (full) throw { kind: 'db', message: 'database or disk is full' };
      stored.push([notepadId, body]);
      return '2026-01-01 10:00:05';
    });
    m.notepads.setState({ byProject: { 1: [pad(1), pad(2), pad(3)] }, loaded: { 1: true } });
    await expect(m.notepads.getState().save(1, 'a')).rejects.toBeTruthy();
    await expect(m.notepads.getState().save(2, 'b')).rejects.toBeTruthy();
    m.notepads.getState().setBody(1, 'a and more');
    await expect(m.notepads.getState().saveRefused()).rejects.toEqual({ kind: 'db', message: 'database or disk is full' });
    expect(Object.keys(m.notepads.getState().refused)).toEqual(['1', '2']);
    // Refused again for the same reason, each notepad is told once; the footer goes on saying so.
    const titles = m.toasts.useToastStore.getState().toasts.map((t) => t.title);
    expect(titles).toEqual(['Cannot save the notepad', 'Cannot save the notepad']);
    full = false;
    await m.notepads.getState().saveRefused();
    expect(stored).toEqual([
      [1, 'a and more'],
      [2, 'text'],
    ]);
    expect(m.notepads.getState().refused).toEqual({});
    await m.notepads.getState().saveRefused();
    expect(stored).toHaveLength(2);
  });

  it('keeps a notepad created and a body typed while the list was on its way', async () => {
    const list = deferred<Notepad[]>();
    m.fake.handle('notepads_list', () => list.promise).handle('notepads_create', () => pad(3));
    const loading = m.notepads.getState().ensure(1);
    await m.notepads.getState().create(1);
    m.notepads.getState().setBody(3, 'typed');
    list.resolve([pad(1), pad(2)]);
    await loading;
    expect(m.notepads.getState().byProject[1]).toEqual([{ ...pad(3), body: 'typed' }, pad(1), pad(2)]);
  });
});
