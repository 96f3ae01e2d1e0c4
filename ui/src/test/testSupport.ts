// For store and component tests: a fresh module graph per test (the stores and the toast list
// start empty as on a page load) with the fake transport installed.

import { vi } from 'vitest';
import type { Workspace } from '../bridge';
import type { CommandName, CommandResult } from '../bridge/commands';
import type { FakeTransport } from './fake';
import { session } from './fixtures';

export async function freshModules() {
  vi.resetModules();
  const bridge = await import('../bridge');
  const { FakeTransport: Fake } = await import('./fake');
  const fake: FakeTransport = new Fake();
  bridge.setTransport(fake);
  return {
    fake,
    bridge,
    toasts: await import('../stores/toasts'),
    settings: (await import('../stores/settings')).useSettingsStore,
    projects: (await import('../stores/projects')).useProjectsStore,
    board: (await import('../stores/board')).useBoardStore,
    attention: (await import('../stores/attention')).useAttentionStore,
    notepads: (await import('../stores/notepads')).useNotepadsStore,
    keepAwake: (await import('../stores/keepAwake')).useKeepAwakeStore,
    merge: (await import('../stores/merge')).useMergeStore,
    confirm: (await import('../stores/confirm')).useConfirmStore,
    dialogs: await import('../stores/dialogs'),
    sessions: await import('../stores/sessions'),
  };
}

// The core's answers to the page's start-up: the account status from `status`, the window's inner
// size from `innerSize`, empty lists, and the loads that may fail later failing at once.
export function startupAnswers(fake: FakeTransport, status: () => Promise<unknown>, innerSize: () => unknown): FakeTransport {
  fake
    .handle('vantorel_status', () => status() as never)
    .handle('vantorel_me', () => ({ id: 1, name: 'Ada', email: 'a@x', avatar: null }))
    .handle('keep_awake_status', () => Promise.reject('later'))
    .handle('attention_list', () => [])
    .handle('projects_list', () => [])
    .handle('settings_get_all', () => Promise.reject({ kind: 'db', message: 'later' }))
    .handle('shell:window_is_fullscreen', () => false)
    .handle('shell:window_inner_size', innerSize);
  for (const op of ['set_size', 'set_min_size', 'set_resizable', 'set_maximizable', 'center', 'unmaximize', 'start_drag'])
    fake.handle(`shell:window_${op}`, () => null);
  return fake;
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

// What a list that measures and scrolls its items (cmdk's) asks of the page that the tests' DOM
// lacks; vi.unstubAllGlobals() takes the observer back.
export function stubListDom() {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView = () => {};
}

// Every call of `cmd` waits for the test to settle it: the calls' answers, in the order called.
export function heldAnswers<K extends CommandName>(fake: FakeTransport, cmd: K): Deferred<CommandResult<K>>[] {
  const answers: Deferred<CommandResult<K>>[] = [];
  fake.handle(cmd, () => {
    const answer = deferred<CommandResult<K>>();
    answers.push(answer);
    return answer.promise;
  });
  return answers;
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));

// The core's side of a workspace creation that opens an agent tab: `ws_create` hands its
// channel to `onChannel`, the refreshed list is whatever `listed` answers at that moment, and the
// new tab is session 70.
export function fakeCreation(fake: FakeTransport, onChannel: (channel: number) => void, listed: () => Workspace[]): FakeTransport {
  return fake
    .handle('ws_create', ({ onEvent }) => {
      onChannel(onEvent.__channel);
      return null;
    })
    .handle('workspaces_refresh', () => listed())
    .handle('sessions_list', () => [])
    .handle('pty_list', () => [])
    .handle('sessions_create', ({ session: s }) => session({ ...s, id: 70 }))
    .handle('pty_spawn', () => null)
    .handle('sessions_clear_prompt', () => null);
}
