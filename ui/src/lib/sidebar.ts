// Pure rules of the sidebar: the row key hints and the two short sections above the project list.

import type { AttentionItem, AttentionKind, Session } from '../bridge/types';
import { keyLabel } from './keys';

// The hint of the nth shown workspace row ("Ctrl+1" … "Ctrl+9"); later rows have none.
// The rows the digit keys reach; a section starting past them shows no hints, so a filter that
// moves it up or down leaves it as it was.
export const HINTED_ROWS = 9;
export const rowHint = (index: number): string =>
  index >= 0 && index < HINTED_ROWS ? keyLabel(`workspace-${index + 1}`) : '';

const urgency: AttentionKind[] = ['permission', 'question', 'done'];

// One item per session, the most urgent kind; among equals the first listed (the newest).
export function waitingItems(items: readonly AttentionItem[]): AttentionItem[] {
  const best = new Map<number, AttentionItem>();
  for (const item of items) {
    const held = best.get(item.session_id);
    if (!held || urgency.indexOf(item.kind) < urgency.indexOf(held.kind)) best.set(item.session_id, item);
  }
  const chosen = new Set(best.values());
  return items.filter((i) => chosen.has(i));
}

export interface PinnedTab {
  workspaceId: number;
  session: Session;
}

// Starred tabs of the non-stale workspaces, in project, workspace and tab order.
export function pinnedTabs(
  workspaces: readonly { id: number; stale: boolean }[],
  byWorkspace: Record<number, Session[]>,
): PinnedTab[] {
  return workspaces
    .filter((w) => !w.stale)
    .flatMap((w) => (byWorkspace[w.id] ?? []).filter((s) => s.starred).map((session) => ({ workspaceId: w.id, session })));
}

// Workspaces of a collapsed project that its header counts as hidden: the worktrees, and the
// main checkout only when it has tabs.
export function hiddenCount(
  all: readonly { id: number; is_main: boolean }[],
  shown: readonly { id: number }[],
  tabCount: (workspaceId: number) => number,
): number {
  const visible = new Set(shown.map((w) => w.id));
  return all.filter((w) => !visible.has(w.id) && (!w.is_main || tabCount(w.id) > 0)).length;
}

// Heights of a project's header, a workspace row and a tab row: the space of rows not drawn, and
// where each project's section lies before it is drawn.
export const HEADER_PX = 36;
export const ROW_PX = 27;
export const TAB_PX = 22;

export function rowsHeight(
  shown: readonly { id: number; stale: boolean }[],
  collapsed: ReadonlySet<number>,
  tabCount: (workspaceId: number) => number,
): number {
  return shown.reduce((px, w) => px + ROW_PX + (w.stale || collapsed.has(w.id) ? 0 : tabCount(w.id) * TAB_PX), 0);
}

export interface ListView {
  top: number;
  height: number;
}

// Which of the sections, stacked in order with these heights, come within `margin` of the view;
// without a view (no layout) all of them.
export function nearSections(heights: readonly number[], view: ListView | null, margin: number): boolean[] {
  let top = 0;
  return heights.map((h) => {
    const near = view === null || (top + h >= view.top - margin && top <= view.top + view.height + margin);
    top += h;
    return near;
  });
}
