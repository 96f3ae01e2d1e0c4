// The notes other workspaces' agents left for a workspace that no prompt has carried yet, held
// while the workspace's overview watches them.

import { create } from 'zustand';
import { holdSubscription, inShell, notes_pending, onNotesChanged, type Note } from '../bridge';

interface NotesState {
  byWorkspace: Record<number, Note[]>;
  // Loads the workspace's notes, and again whenever notes change; the returned function stops
  // and forgets them. An answer to a request that a later one superseded is dropped.
  watch(workspaceId: number): () => void;
}

const none: Note[] = [];
export const pendingNotesOf = (s: Pick<NotesState, 'byWorkspace'>, workspaceId: number) =>
  s.byWorkspace[workspaceId] ?? none;

export const useNotesStore = create<NotesState>((set) => ({
  byWorkspace: {},
  watch(workspaceId) {
    if (!inShell()) return () => {};
    let latest = 0;
    let gone = false;
    const ask = () => {
      const request = ++latest;
      notes_pending(workspaceId).then(
        (list) => {
          if (!gone && request === latest) set((s) => ({ byWorkspace: { ...s.byWorkspace, [workspaceId]: list } }));
        },
        () => {},
      );
    };
    ask();
    // Any workspace's change asks again: the event does not say whose notes changed.
    const stop = holdSubscription(onNotesChanged(ask));
    return () => {
      gone = true;
      stop();
      set((s) => {
        const { [workspaceId]: _, ...byWorkspace } = s.byWorkspace;
        return { byWorkspace };
      });
    };
  },
}));
