import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../test/fixtures';
import { freshModules } from '../test/testSupport';

let m: Awaited<ReturnType<typeof freshModules>>;
let flow: typeof import('./quickTexts');
const writes: { at: number; id: string; data: string }[] = [];

beforeEach(async () => {
  m = await freshModules();
  flow = await import('./quickTexts');
  writes.length = 0;
  vi.useFakeTimers();
  m.fake.handle('pty_write', ({ id, data }) => {
    writes.push({ at: Date.now(), id, data });
    return null;
  });
  m.sessions.useSessionsStore.setState({
    byWorkspace: { 10: [session({ id: 7, workspace_id: 10, kind: 'agent' }), session({ id: 8, workspace_id: 10, kind: 'agent' })] },
    activeByWorkspace: { 10: 8 },
  });
});
afterEach(() => vi.useRealTimers());

describe('typing a quick text', () => {
  it('activates the tab, writes the text, and Enter 120 ms later when it sends', async () => {
    const start = Date.now();
    const typed = flow.typeQuickText(7, { id: 'ship', label: 'Ship', text: 'Ship it.', send: true });
    await vi.advanceTimersByTimeAsync(119);
    expect(writes.map((w) => w.data)).toEqual(['Ship it.']);
    await vi.advanceTimersByTimeAsync(1);
    await typed;
    expect(writes).toEqual([
      { at: start, id: '7', data: 'Ship it.' },
      { at: start + 120, id: '7', data: '\r' },
    ]);
    const s = m.sessions.useSessionsStore.getState();
    expect(s.activeByWorkspace[10]).toBe(7);
    expect(s.focusRequest?.sessionId).toBe(7);
  });

  it('writes the text alone when it does not send', async () => {
    await flow.typeQuickText(7, { id: 'c', label: 'Continue', text: 'Continue.', send: false });
    await vi.runAllTimersAsync();
    expect(writes.map((w) => w.data)).toEqual(['Continue.']);
  });

  it('toasts a failing write, stops there and leaves the focus', async () => {
    let calls = 0;
    m.fake.handle('pty_write', () => {
      if (++calls === 2) throw { kind: 'Pty', message: 'no such terminal' };
      return null;
    });
    const typed = flow.typeQuickText(7, { id: 'ship', label: 'Ship', text: 'Ship it.', send: true });
    await vi.runAllTimersAsync();
    await typed;
    expect(calls).toBe(2);
    expect(m.toasts.useToastStore.getState().toasts).toMatchObject([{ title: 'Cannot type into the agent', tone: 'error' }]);
    expect(m.sessions.useSessionsStore.getState().focusRequest).toBeNull();
  });
});
