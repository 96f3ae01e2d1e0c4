// The open attention items ("Waiting for you"), newest first as the core lists them.

import { create } from 'zustand';
import { attention_list, attention_resolve, attention_resolve_session, type AttentionItem } from '../bridge';
import { coalesce } from '../lib/coalesce';
import { inBatch } from '../lib/eventBatch';
import { ChangeLog, changeMark } from '../lib/freshness';

// The list is asked for again after every change the core reports, many a second while agents
// work: one request is on its way at a time, and the calls made meanwhile share one follow-up
// (coalesce). An answer leaves out the items resolved here since it was asked for, and keeps the
// shown record of each item that did not change (the shown list itself when none did), so that
// the views reading them are not redrawn. An answer asked for by a core event is applied with the
// next batch of events (eventBatch), so that a burst and the lists it asks for draw once; an
// answer older than one applied already is dropped.
const resolvedHere = new ChangeLog<number>();

const sameItem = (a: AttentionItem, b: AttentionItem) =>
  a.id === b.id &&
  a.session_id === b.session_id &&
  a.workspace_id === b.workspace_id &&
  a.project_name === b.project_name &&
  a.branch === b.branch &&
  a.task_ref === b.task_ref &&
  a.kind === b.kind &&
  a.message === b.message &&
  a.created_at === b.created_at;

interface AttentionState {
  items: AttentionItem[];
  load(): Promise<void>;
  // `load` for a core event: the answer, and then `then`, in the turn of the next batch; `then`
  // runs after a failed request too.
  loadInBatch(then?: () => void): Promise<void>;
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

  let asked = 0;
  let applied = 0;
  const fetchList = coalesce(async () => {
    const n = ++asked;
    const mark = changeMark();
    return { n, mark, listed: await attention_list() };
  });
  const applyAnswer = ({ n, mark, listed }: { n: number; mark: number; listed: AttentionItem[] }) => {
    if (n < applied) return;
    applied = n;
    set((s) => {
      const shown = new Map(s.items.map((i) => [i.id, i]));
      const items = listed
        .filter((i) => !resolvedHere.since(i.id, mark))
        .map((i) => {
          const before = shown.get(i.id);
          return before && sameItem(before, i) ? before : i;
        });
      const same = items.length === s.items.length && items.every((i, at) => i === s.items[at]);
      return same ? s : { items };
    });
  };

  return {
    items: [],
    load: async () => applyAnswer(await fetchList()),
    loadInBatch(then) {
      return fetchList().then(
        (answer) =>
          new Promise<void>((done) =>
            inBatch(() => {
              try {
                applyAnswer(answer);
                then?.();
              } finally {
                done();
              }
            }),
          ),
        (error: unknown) => {
          if (then) inBatch(then);
          throw error;
        },
      );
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
