import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdSubscription, onAgentStatus, onMergeChanged, onWindowCloseRequested, subscribe } from './events';
import { FakeTransport } from '../test/fake';
import { setTransport } from './transport';
import type { AgentStatusEvent } from './types';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

const status: AgentStatusEvent = {
  session_id: 7,
  workspace_id: 2,
  status: 'waiting',
  workspace_status: 'waiting',
  hook: 'Notification',
  claude_session_uuid: null,
  ai_title: null,
};

describe('event subscriptions', () => {
  it('hand each payload to every listener until it unsubscribes', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await onAgentStatus(first);
    await onAgentStatus(second);

    fake.emit('agent-status', status);
    stopFirst();
    stopFirst();
    fake.emit('agent-status', { ...status, status: 'working' });

    expect(first.mock.calls).toEqual([[status]]);
    expect(second.mock.calls).toEqual([[status], [{ ...status, status: 'working' }]]);
    expect(fake.listenerCount('agent-status')).toBe(1);
  });

  it('hands on the path of merge-changed', async () => {
    const handler = vi.fn();
    await onMergeChanged(handler);
    fake.emit('merge-changed', { path: '/src/app' });
    expect(handler).toHaveBeenCalledWith('/src/app');
  });

  it('reach the shell events too', async () => {
    const handler = vi.fn();
    await onWindowCloseRequested(handler);
    fake.emit('window-close-requested', null);
    expect(handler).toHaveBeenCalledOnce();
  });

  it('reject outside the shell', async () => {
    setTransport(null);
    await expect(subscribe('menu', () => {})).rejects.toBeTypeOf('string');
  });
});

describe('holdSubscription', () => {
  it('ends a subscription that arrives after its owner went away', async () => {
    let arrive!: (fn: () => void) => void;
    const unlisten = vi.fn();
    const release = holdSubscription(new Promise((resolve) => (arrive = resolve)));
    release();
    arrive(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('ends a subscription in place when the owner goes', async () => {
    const handler = vi.fn();
    const release = holdSubscription(subscribe('notes-changed', handler));
    await Promise.resolve();
    await Promise.resolve();
    fake.emit('notes-changed', null);
    release();
    fake.emit('notes-changed', null);
    expect(handler).toHaveBeenCalledOnce();
  });

  it('ignores a subscription that failed', async () => {
    setTransport(null);
    const release = holdSubscription(subscribe('menu', () => {}));
    await Promise.resolve();
    expect(release).not.toThrow();
  });
});
