// How a workspace's overview reads: the upstream line, the agent's status, the changes line and
// the conversations' rows.

import type { AgentName, AgentSession, AgentStatus, CommitEntry, GitState, Workspace } from '../bridge/types';

export interface OverviewChanges {
  commits: CommitEntry[];
  changedFiles: number;
  uncommittedFiles: number;
}

const MAX_COMMITS = 5;

// A worktree with a known base is compared with it; the main checkout is not.
export const comparesWithBase = (w: Pick<Workspace, 'is_main' | 'base'>): w is { is_main: false; base: string } =>
  !w.is_main && w.base !== null;

// The base the git state counts from when no upstream is set.
export const gitStateBase = (w: Pick<Workspace, 'base' | 'branch'>): string => w.base ?? w.branch;

export function upstreamText(git: GitState | null): string {
  if (!git) return '…';
  if (!git.has_upstream) return 'never pushed';
  return git.unpushed > 0 ? `${git.unpushed} unpushed` : 'in sync';
}

export type StatusDot = 'grey' | 'accent' | 'amber' | 'green';

interface AgentStatusView {
  text: string;
  dot: StatusDot;
  pulse: boolean;
}

// `quiet`: the workspace's tabs roll up to quiet, so a working agent has gone silent.
export function agentStatusView(status: AgentStatus | (string & {}), quiet: boolean): AgentStatusView {
  switch (status) {
    case 'working':
      return quiet
        ? { text: 'no activity detected for 5 minutes', dot: 'grey', pulse: false }
        : { text: 'agent working', dot: 'accent', pulse: true };
    case 'waiting':
      return { text: 'agent waiting for you', dot: 'amber', pulse: false };
    case 'done':
      return { text: 'agent done', dot: 'green', pulse: false };
    default:
      return { text: 'no agent running', dot: 'grey', pulse: false };
  }
}

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function changesLine(w: Pick<Workspace, 'is_main' | 'base'>, changes: OverviewChanges): string {
  const parts: string[] = [];
  if (comparesWithBase(w)) parts.push(`${count(changes.changedFiles, 'file')} vs ${w.base}`);
  parts.push(changes.uncommittedFiles > 0 ? `${changes.uncommittedFiles} uncommitted` : 'working tree clean');
  return parts.join(' · ');
}

export function listedCommits(commits: readonly CommitEntry[]): { shown: CommitEntry[]; more: number } {
  return { shown: commits.slice(0, MAX_COMMITS), more: Math.max(0, commits.length - MAX_COMMITS) };
}

// The agent that resumes a conversation: the records' own agents, else Claude.
export const resumeAgent = (agent: string): AgentName => (agent === 'codex' ? 'codex' : 'claude');

// The conversation's branch, when it was held on another branch than the workspace's.
export const conversationBranch = (c: Pick<AgentSession, 'git_branch'>, w: Pick<Workspace, 'branch'>): string | null =>
  c.git_branch && c.git_branch !== w.branch ? c.git_branch : null;
