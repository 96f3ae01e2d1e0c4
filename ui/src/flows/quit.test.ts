import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTransport } from '../test/fake';
import { FLUSH_LIMIT_MS, installQuitFlow } from './quit';
import { debouncedSaver, flushPendingSaves } from './saver';
import { setTransport } from '../bridge/transport';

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

  it('quits even when the flush fails', async () => {
    await installQuitFlow(() => Promise.reject(new Error('save failed')));
    fake.emit('app-quit-requested', null);
    await vi.runAllTimersAsync();
    expect(order).toEqual(['app_quit false']);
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
