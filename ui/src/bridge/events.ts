// One subscriber per event. Each resolves to its unsubscribe function, and rejects outside
// the shell: the app root subscribes only when inShell() is true.

import type { AppError } from './errors';
import { transportOrThrow, type Unlisten } from './transport';
import type {
  AgentStatusEvent,
  DragDropEvent,
  FrontendRequest,
  KeepAwakeStatus,
  MenuItemId,
  PathEvent,
  PtyExitEvent,
  QuitRequest,
  UpdateInfo,
  UpdateProgress,
  VantorelStatus,
} from './types';

// Event name → payload.
export interface Events {
  'vantorel-status': VantorelStatus;
  'vantorel-login-failed': AppError;
  'agent-status': AgentStatusEvent;
  'pty-exit': PtyExitEvent;
  'attention-changed': null;
  'keep-awake': KeepAwakeStatus;
  'merge-changed': PathEvent;
  'diff-changed': PathEvent;
  'mcp-request': FrontendRequest;
  'notes-changed': null;
  menu: MenuItemId;
  'app-quit-requested': QuitRequest | null;
  'update-available': UpdateInfo;
  'update-progress': UpdateProgress;
  // from the shell itself
  'window-close-requested': null;
  'deep-link://new-url': string[];
  'drag-drop': DragDropEvent;
  'window-zoom': { zoom: number };
}

export type EventName = keyof Events;
type Handler<T> = (payload: T) => void;

export function subscribe<K extends EventName>(name: K, handler: Handler<Events[K]>): Promise<Unlisten> {
  try {
    const unlisten = transportOrThrow().listen(name, (payload) => handler(payload as Events[K]));
    let listening = true;
    return Promise.resolve(() => {
      if (!listening) return;
      listening = false;
      unlisten();
    });
  } catch (error) {
    return Promise.reject(error);
  }
}

// For an owner that may go away before its subscription is in place: the returned function
// ends the subscription now, or as soon as it arrives.
export function holdSubscription(pending: Promise<Unlisten>): () => void {
  let gone = false;
  let unlisten: Unlisten | null = null;
  pending.then(
    (fn) => {
      if (gone) fn();
      else unlisten = fn;
    },
    () => {},
  );
  return () => {
    gone = true;
    unlisten?.();
    unlisten = null;
  };
}

export const onVantorelStatus = (h: Handler<VantorelStatus>) => subscribe('vantorel-status', h);
export const onVantorelLoginFailed = (h: Handler<AppError>) => subscribe('vantorel-login-failed', h);
export const onAgentStatus = (h: Handler<AgentStatusEvent>) => subscribe('agent-status', h);
export const onPtyExit = (h: Handler<PtyExitEvent>) => subscribe('pty-exit', h);
export const onAttentionChanged = (h: Handler<null>) => subscribe('attention-changed', h);
export const onKeepAwake = (h: Handler<KeepAwakeStatus>) => subscribe('keep-awake', h);
export const onMergeChanged = (h: Handler<string>) => subscribe('merge-changed', (p) => h(p.path));
export const onDiffChanged = (h: Handler<PathEvent>) => subscribe('diff-changed', h);
export const onMcpRequest = (h: Handler<FrontendRequest>) => subscribe('mcp-request', h);
export const onNotesChanged = (h: Handler<null>) => subscribe('notes-changed', h);
export const onMenu = (h: Handler<MenuItemId>) => subscribe('menu', h);
export const onAppQuitRequested = (h: Handler<QuitRequest | null>) => subscribe('app-quit-requested', h);
export const onUpdateAvailable = (h: Handler<UpdateInfo>) => subscribe('update-available', h);
export const onUpdateProgress = (h: Handler<UpdateProgress>) => subscribe('update-progress', h);
export const onWindowCloseRequested = (h: Handler<null>) => subscribe('window-close-requested', h);
export const onDeepLinkUrls = (h: Handler<string[]>) => subscribe('deep-link://new-url', h);
export const onDragDrop = (h: Handler<DragDropEvent>) => subscribe('drag-drop', h);
export const onWindowZoom = (h: Handler<number>) => subscribe('window-zoom', (p) => h(p.zoom));
