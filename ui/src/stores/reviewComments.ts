// Review comments per workspace, kept in the page's memory only: a reload forgets them.

import { create } from 'zustand';
import type { ReviewComment } from '../lib/review';

interface ReviewCommentsState {
  byWorkspace: Record<number, ReviewComment[]>;
  add(workspaceId: number, comment: Omit<ReviewComment, 'id'>): ReviewComment;
  remove(workspaceId: number, commentId: number): void;
  clear(workspaceId: number): void;
}

const none: ReviewComment[] = [];
export const commentsOf = (s: Pick<ReviewCommentsState, 'byWorkspace'>, workspaceId: number) =>
  s.byWorkspace[workspaceId] ?? none;

// One counter for all workspaces, so an id names one comment on the page.
let nextId = 1;

export const useReviewCommentsStore = create<ReviewCommentsState>((set) => ({
  byWorkspace: {},
  add(workspaceId, comment) {
    const added = { ...comment, id: nextId++ };
    set((s) => ({ byWorkspace: { ...s.byWorkspace, [workspaceId]: [...commentsOf(s, workspaceId), added] } }));
    return added;
  },
  remove(workspaceId, commentId) {
    set((s) => ({
      byWorkspace: { ...s.byWorkspace, [workspaceId]: commentsOf(s, workspaceId).filter((c) => c.id !== commentId) },
    }));
  },
  clear(workspaceId) {
    set((s) => {
      const byWorkspace = { ...s.byWorkspace };
      delete byWorkspace[workspaceId];
      return { byWorkspace };
    });
  },
}));
export const reviewCommentsStore = useReviewCommentsStore;
