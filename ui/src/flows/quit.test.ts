import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fake';
import { FLUSH_LIMIT_MS, installQuitFlow } from './quit';
import { debouncedSaver, flushPendingSaves } from './saver';
import { setTransport } from '../bridge/transport';
import { boardStore } from '../stores/board';
import { confirmStore } from '../stores/confirm';

let fake: FakeTransport;
let order: string[];
beforeEach(() => {
  vi.useFakeTimers();
  order = [];
  fake = new FakeTransport().handle('app_quit', ({ restart }) => {
    order.push(`app_quit ${restart}`);
    return null;
  });
  setTransport(fake);
});
afterEach(() => {
  confirmStore.getState().answer(false);
  boardStore.setState({ status: null });
  setTransport(null);
  vi.useRealTimers();
});

const flushed = async () => {
  order.push('flush');
};

describe('the quit flow', () => {
  it.each([
    { trigger: 'app-quit-requested' as const, payload: null, restart: false },
    { trigger: 'app-quit-requested' as const, payload: { restart: true }, restart: true },
    { trigger: 'window-close-requested' as const, payload: null, restart: false },
  ])('$trigger $payload flushes, then quits with restart $restart', async ({ trigger, payload, restart }) => {
    await installQuitFlow(flushed);
    fake.emit(trigger, payload);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['flush', `app_quit ${restart}`]);
  });

  it('joins requests that arrive while a quit runs, keeping the first restart flag', async () => {
    await installQuitFlow(flushed);
    fake.emit('app-quit-requested', null);
    fake.emit('app-quit-requested', { restart: true });
    fake.emit('window-close-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['flush', 'app_quit false']);
  });

  it('lets a new quit start once the last one failed', async () => {
    fake.handle('app_quit', () => {
      order.push('app_quit');
      throw { kind: 'invalid', message: 'no' };
    });
    await installQuitFlow(flushed);
    fake.emit('app-quit-requested', null);
    await vi.runAllTimersAsync();
    fake.emit('app-quit-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['flush', 'app_quit', 'flush', 'app_quit']);
  });

  it('waits for a hanging flush no longer than the limit', async () => {
    await installQuitFlow(() => new Promise(() => {}));
    fake.emit('window-close-requested', null);
    await vi.advanceTimersByTimeAsync(FLUSH_LIMIT_MS - 1);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(['app_quit false']);
  });

  it('gives up a hung save once the limit is up', async () => {
    const saver = debouncedSaver(() => new Promise<void>(() => {}));
    saver.update('x');
    await installQuitFlow(flushPendingSaves);
    fake.emit('app-quit-requested', null);
    await vi.advanceTimersByTimeAsync(FLUSH_LIMIT_MS - 1);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(['app_quit false']);
    saver.dispose();
  });

  const refused = () => Promise.reject({ kind: 'db', message: 'database or disk is full' });
  const signedIn = () => boardStore.setState({ status: { url: 'https://vantorel.test', registered: true, connected: true } });

  it.each([
    { case: 'quit anyway', restart: false, answer: true, quits: ['app_quit false'] },
    { case: 'restart anyway', restart: true, answer: true, quits: ['app_quit true'] },
    { case: 'cancel', restart: false, answer: false, quits: [] },
  ])('a refused flush asks before quitting: $case', async ({ restart, answer, quits }) => {
    signedIn();
    await installQuitFlow(refused);
    fake.emit('app-quit-requested', restart ? { restart } : null);
    await vi.runAllTimersAsync();
    const verb = restart ? 'Restart' : 'Quit';
    expect(confirmStore.getState().request).toMatchObject({
      title: verb,
      message: `The notepad could not be saved: database or disk is full. ${verb} anyway? Its unsaved text is lost.`,
      confirmLabel: `${verb} anyway`,
    });
    // A request while the question is open joins it.
    fake.emit('window-close-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual([]);
    confirmStore.getState().answer(answer);
    await vi.runAllTimersAsync();
    expect(order).toEqual(quits);
  });

  it('after a cancel, the next quit flushes again and quits once it went through', async () => {
    signedIn();
    let full = true;
    await installQuitFlow(async () => {
      order.push('flush');
      if (full) await refused();
    });
    fake.emit('window-close-requested', null);
    await vi.runAllTimersAsync();
    confirmStore.getState().answer(false);
    await vi.runAllTimersAsync();
    full = false;
    fake.emit('window-close-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['flush', 'flush', 'app_quit false']);
    expect(confirmStore.getState().request).toBeNull();
  });

  it.each([
    { case: 'signed out, where no question can be shown', signed: false, after: 0 },
    { case: 'refused only after the limit', signed: true, after: FLUSH_LIMIT_MS + 100 },
  ])('quits without asking when the flush fails $case', async ({ signed, after }) => {
    if (signed) signedIn();
    await installQuitFlow(() => new Promise((_, reject) => setTimeout(() => reject('full'), after)));
    fake.emit('app-quit-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['app_quit false']);
    expect(confirmStore.getState().request).toBeNull();
  });

  it('removes both listeners when uninstalled', async () => {
    const uninstall = await installQuitFlow(flushed);
    uninstall();
    expect(fake.listenerCount('app-quit-requested')).toBe(0);
    expect(fake.listenerCount('window-close-requested')).toBe(0);
  });

  it('fails and takes the quit listener back when the close request cannot be intercepted', async () => {
    const listen = fake.listen.bind(fake);
    fake.listen = (event, handler) => {
      if (event === 'window-close-requested') throw 'refused';
      return listen(event, handler);
    };
    await expect(installQuitFlow(flushed)).rejects.toBe('refused');
    expect(fake.listenerCount('app-quit-requested')).toBe(0);
  });
});
