// The notepads of each project, loaded on demand.

import { create } from 'zustand';
import {
  errorDetail,
  notepads_create,
  notepads_delete,
  notepads_list,
  notepads_rename,
  notepads_save,
  type Notepad,
} from '../bridge';
import { ChangeLog, changeMark, unknownIn } from '../lib/freshness';
import { toastError } from './toasts';
import { sessionsStore } from './sessions';

interface NotepadsState {
  byProject: Record<number, Notepad[]>;
  loaded: Record<number, true>;
  saving: Record<number, true>;
  // Why the store refused the body the page holds, by notepad, until a save of it goes through.
  refused: Record<number, string>;
  ensure(projectId: number): Promise<void>;
  create(projectId: number): Promise<Notepad>;
  setBody(id: number, body: string): void;
  // Rejects when the notepad still exists and its body was not stored.
  save(id: number, body: string): Promise<void>;
  // Saves again every refused body, for those whose editor has gone; rejects with a failure.
  saveRefused(): Promise<void>;
  rename(id: number, name: string): Promise<void>;
  remove(id: number): Promise<void>;
  forgetProject(projectId: number): void;
}

const without = <V>(record: Record<number, V>, id: number): Record<number, V> => {
  const next = { ...record };
  delete next[id];
  return next;
};

const loading = new Map<number, Promise<void>>();

// A project's notepads created, edited or deleted while its list was on its way stay as they are.
const listChanged = new ChangeLog<number>();
const deleted = new ChangeLog<number>();

function listedSince(current: Notepad[] | undefined, projectId: number, list: Notepad[], mark: number): Notepad[] {
  if (!current || !listChanged.since(projectId, mark)) return list;
  // Newest first: those created meanwhile are in front already, the listed ones are older.
  return [...current, ...unknownIn(list, current, (n) => n.id, deleted, mark)];
}

export const useNotepadsStore = create<NotepadsState>((set, get) => {
  const update = (id: number, change: (n: Notepad) => Notepad) =>
    set((s) => {
      for (const [key, list] of Object.entries(s.byProject)) {
        if (!list.some((n) => n.id === id)) continue;
        listChanged.note(Number(key));
        return { byProject: { ...s.byProject, [key]: list.map((n) => (n.id === id ? change(n) : n)) } };
      }
      return {};
    });

  return {
    byProject: {},
    loaded: {},
    saving: {},
    refused: {},

    ensure(projectId) {
      if (get().loaded[projectId]) return Promise.resolve();
      const pending = loading.get(projectId);
      if (pending) return pending;
      const mark = changeMark();
      const load = notepads_list(projectId)
        .then(
          (list) =>
            set((s) => ({
              byProject: { ...s.byProject, [projectId]: listedSince(s.byProject[projectId], projectId, list, mark) },
              loaded: { ...s.loaded, [projectId]: true },
            })),
          (error) => {
            toastError('Cannot load the notepads', errorDetail(error));
          },
        )
        .finally(() => loading.delete(projectId));
      loading.set(projectId, load);
      return load;
    },
    async create(projectId) {
      const notepad = await notepads_create(projectId);
      listChanged.note(projectId);
      set((s) => ({ byProject: { ...s.byProject, [projectId]: [notepad, ...(s.byProject[projectId] ?? [])] } }));
      return notepad;
    },
    setBody(id, body) {
      update(id, (n) => ({ ...n, body }));
    },
    async save(id, body) {
      set((s) => ({ saving: { ...s.saving, [id]: true } }));
      try {
        const updatedAt = await notepads_save(id, body);
        update(id, (n) => ({ ...n, updated_at: updatedAt }));
        set((s) => ({ refused: without(s.refused, id) }));
      } catch (error) {
        // A notepad deleted meanwhile fails silently.
        if (!notepadById(get(), id)) return;
        const reason = errorDetail(error);
        // The footer goes on saying the text is not saved; the toast tells each new refusal once.
        if (get().refused[id] !== reason) toastError('Cannot save the notepad', reason);
        set((s) => ({ refused: { ...s.refused, [id]: reason } }));
        throw error;
      } finally {
        set((s) => ({ saving: without(s.saving, id) }));
      }
    },
    async saveRefused() {
      let failure: { error: unknown } | null = null;
      for (const key of Object.keys(get().refused)) {
        const notepad = notepadById(get(), Number(key));
        if (!notepad) continue;
        try {
          await get().save(notepad.id, notepad.body);
        } catch (error) {
          failure ??= { error };
        }
      }
      if (failure) throw failure.error;
    },
    async rename(id, name) {
      const trimmed = name.trim();
      const stored = trimmed === '' ? null : trimmed;
      await notepads_rename(id, stored);
      update(id, (n) => ({ ...n, name: stored }));
    },
    async remove(id) {
      const shownIn = await notepads_delete(id);
      deleted.note(id);
      set((s) => {
        const byProject: Record<number, Notepad[]> = {};
        for (const [key, list] of Object.entries(s.byProject)) {
          byProject[Number(key)] = list.filter((n) => n.id !== id);
          if (byProject[Number(key)]!.length !== list.length) listChanged.note(Number(key));
        }
        return { byProject, saving: without(s.saving, id), refused: without(s.refused, id) };
      });
      sessionsStore.getState().dropSessions(shownIn);
    },
    forgetProject(projectId) {
      set((s) => ({ byProject: without(s.byProject, projectId), loaded: without(s.loaded, projectId) }));
    },
  };
});

export const notepadsOf = (s: Pick<NotepadsState, 'byProject'>, projectId: number): Notepad[] =>
  s.byProject[projectId] ?? noNotepads;
const noNotepads: Notepad[] = [];

export function notepadById(s: Pick<NotepadsState, 'byProject'>, id: number): Notepad | null {
  for (const list of Object.values(s.byProject)) {
    const found = list.find((n) => n.id === id);
    if (found) return found;
  }
  return null;
}

export const notepadsStore = useNotepadsStore;
