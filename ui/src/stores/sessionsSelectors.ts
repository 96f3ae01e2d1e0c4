// Pure selectors of the sessions store.

import type { AttentionItem, Session } from '../bridge';
import { rollUpState, type AgentState } from '../lib/agentState';
import type { SessionsState } from './sessions';

type State = Pick<SessionsState, 'byWorkspace' | 'activeByWorkspace' | 'exited' | 'restartSeq' | 'overview'>;

const noTabs: Session[] = [];

export const tabsOf = (s: Pick<State, 'byWorkspace'>, workspaceId: number): Session[] =>
  s.byWorkspace[workspaceId] ?? noTabs;

export function activeTab(s: Pick<State, 'byWorkspace' | 'activeByWorkspace'>, workspaceId: number): Session | null {
  const id = s.activeByWorkspace[workspaceId];
  if (id === undefined) return null;
  return tabsOf(s, workspaceId).find((r) => r.id === id) ?? null;
}

// The overview shows when asked for, and whenever there is no active tab to show.
export const overviewShown = (s: State, workspaceId: number): boolean =>
  s.overview[workspaceId] === true || activeTab(s, workspaceId) === null;

const hasExited = (s: Pick<State, 'exited'>, sessionId: number): boolean => sessionId in s.exited;

// The exit code of an ended terminal (null when the core learnt none); undefined while it runs.
export const exitCodeOf = (s: Pick<State, 'exited'>, sessionId: number): number | null | undefined =>
  hasExited(s, sessionId) ? (s.exited[sessionId] ?? null) : undefined;

export const restartCount = (s: Pick<State, 'restartSeq'>, sessionId: number): number => s.restartSeq[sessionId] ?? 0;

// The tab on screen for notifications: null off a workspace, on its overview, or with no tab.
export function sessionInView(
  s: State,
  view: string,
  selectedId: number | null,
): number | null {
  if (view !== 'workspace' || selectedId === null) return null;
  if (overviewShown(s, selectedId)) return null;
  return s.activeByWorkspace[selectedId] ?? null;
}

// The most urgent state among the tabs of these workspaces (a row, or a folded project's hidden
// rows): a plain value, so a row subscribed to it redraws only when the state itself changes.
export function workspacesState(
  s: Pick<State, 'byWorkspace' | 'exited'>,
  workspaceIds: readonly number[],
  items: Pick<AttentionItem, 'session_id' | 'kind'>[],
  quiet: ReadonlySet<number>,
): AgentState {
  return rollUpState(
    workspaceIds.flatMap((id) => tabsOf(s, id)),
    items,
    s.exited,
    quiet,
  );
}
