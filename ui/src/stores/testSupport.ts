// For store and component tests: a fresh module graph per test (the stores and the toast list
// start empty as on a page load) with the fake transport installed.

import { vi } from 'vitest';
import type { FakeTransport } from '../bridge/fake';

export async function freshModules() {
  vi.resetModules();
  const bridge = await import('../bridge');
  const { FakeTransport: Fake } = await import('../bridge/fake');
  const fake: FakeTransport = new Fake();
  bridge.setTransport(fake);
  return {
    fake,
    bridge,
    seam: await import('./sessionsSeam'),
    settings: (await import('./settings')).useSettingsStore,
    projects: (await import('./projects')).useProjectsStore,
    board: (await import('./board')).useBoardStore,
    attention: (await import('./attention')).useAttentionStore,
    notepads: (await import('./notepads')).useNotepadsStore,
    keepAwake: (await import('./keepAwake')).useKeepAwakeStore,
    merge: (await import('./merge')).useMergeStore,
    confirm: (await import('./confirm')).useConfirmStore,
    dialogs: await import('./dialogs'),
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
