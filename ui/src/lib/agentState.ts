// One agent state per session, refined from the backend's coarse status with the attention
// items, the terminal's exit and the keep-awake quiet list; groups show their most urgent state.

import type { AgentStatus, AttentionItem } from '../bridge';

const agentStates = ['permission', 'question', 'working', 'done', 'quiet', 'idle'] as const;
export type AgentState = (typeof agentStates)[number];
export type RowState = AgentState | 'stale';

export const stateLabels: Record<RowState, string> = {
  permission: 'Permission to grant',
  question: 'Question to answer',
  working: 'Agent is working',
  done: 'Done, not seen yet',
  quiet: 'No activity detected for 5 minutes',
  idle: 'Idle',
  stale: 'The branch is gone from the repository',
};

interface StateSession {
  id: number;
  agent_status: AgentStatus | null | undefined;
}

type Items = Pick<AttentionItem, 'session_id' | 'kind'>[];

export function sessionState(session: StateSession, items: Items, exited = false, quiet = false): AgentState {
  if (exited) return 'idle';
  const own = items.filter((i) => i.session_id === session.id);
  switch (session.agent_status) {
    case 'waiting':
      return own.some((i) => i.kind === 'permission') ? 'permission' : 'question';
    case 'working':
      return quiet ? 'quiet' : 'working';
    case 'done':
      return own.some((i) => i.kind === 'done') ? 'done' : 'idle';
    default:
      return 'idle';
  }
}

const rank = (state: AgentState) => agentStates.indexOf(state);

export function rollUpState(
  sessions: StateSession[],
  items: Items,
  exited: Record<number, number | null> = {},
  quiet: ReadonlySet<number> = new Set(),
): AgentState {
  let best: AgentState = 'idle';
  for (const s of sessions) {
    const state = sessionState(s, items, s.id in exited, quiet.has(s.id));
    if (rank(state) < rank(best)) best = state;
  }
  return best;
}

// The same set object while the membership is unchanged, so rows that read it do not redraw.
export function nextQuietSet(previous: ReadonlySet<number>, ids: number[]): ReadonlySet<number> {
  const next = new Set(ids);
  if (next.size === previous.size && ids.every((id) => previous.has(id))) return previous;
  return next;
}
