// The open attention items ("Waiting for you"), newest first as the core lists them.

import { create } from 'zustand';
import { attention_list, attention_resolve, attention_resolve_session, type AttentionItem } from '../bridge';
import { ChangeLog, changeMark } from '../lib/freshness';

// Lists come in after every change the core reports, and may overtake one another: only the answer
// to the latest request is taken, without the items resolved here since it was sent. An earlier
// request settles with the latest, so that what waits for it meets the list that is shown.
let latestLoad = 0;
let latest: Promise<void> = Promise.resolve();
const resolvedHere = new ChangeLog<number>();

interface AttentionState {
  items: AttentionItem[];
  load(): Promise<void>;
  resolve(id: number): Promise<void>;
  resolveSession(sessionId: number): Promise<void>;
  resolveDone(): Promise<void>;
  seen(sessionId: number): Promise<void>;
  forgetSession(sessionId: number): void;
  forgetWorkspaces(workspaceIds: number[]): void;
  hasOpenFor(sessionId: number): boolean;
}

export const useAttentionStore = create<AttentionState>((set, get) => {
  const drop = (match: (item: AttentionItem) => boolean) =>
    set((s) => {
      for (const i of s.items) if (match(i)) resolvedHere.note(i.id);
      return { items: s.items.filter((i) => !match(i)) };
    });

  // The items leave the list before any command runs, so a second call made at once finds
  // nothing; one failure among them reloads the whole list from the core.
  const resolveMatching = async (match: (item: AttentionItem) => boolean) => {
    const picked = get().items.filter(match);
    if (picked.length === 0) return;
    drop((i) => picked.includes(i));
    const outcomes = await Promise.allSettled(picked.map((i) => attention_resolve(i.id)));
    if (outcomes.some((o) => o.status === 'rejected')) await get().load().catch(() => {});
  };

  return {
    items: [],
    load() {
      const request = ++latestLoad;
      const mark = changeMark();
      latest = attention_list().then(
        (items): Promise<void> | void => {
          if (request !== latestLoad) return latest;
          set({ items: items.filter((i) => !resolvedHere.since(i.id, mark)) });
        },
        (error): Promise<void> => {
          if (request !== latestLoad) return latest;
          throw error;
        },
      );
      return latest;
    },
    async resolve(id) {
      await attention_resolve(id);
      drop((i) => i.id === id);
    },
    async resolveSession(sessionId) {
      if (!get().hasOpenFor(sessionId)) return;
      drop((i) => i.session_id === sessionId);
      try {
        await attention_resolve_session(sessionId);
      } catch {
        await get().load().catch(() => {});
      }
    },
    resolveDone: () => resolveMatching((i) => i.kind === 'done'),
    seen: (sessionId) => resolveMatching((i) => i.kind === 'done' && i.session_id === sessionId),
    forgetSession(sessionId) {
      drop((i) => i.session_id === sessionId);
    },
    forgetWorkspaces(workspaceIds) {
      const gone = new Set(workspaceIds);
      drop((i) => gone.has(i.workspace_id));
    },
    hasOpenFor(sessionId) {
      return get().items.some((i) => i.session_id === sessionId);
    },
  };
});

export const attentionStore = useAttentionStore;
