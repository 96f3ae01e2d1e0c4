// Every call the frame makes into the sessions store goes through here. The workspace view
// installs the real store with `installSessionsSeam`; until then each call does nothing, and
// tests install a recorder to see what was asked.

import type { AgentName, AgentStatus, Session, SessionKind } from '../bridge';

export interface OpenOptions {
  agent?: AgentName | null;
  initialPrompt?: string | null;
  parentSessionId?: number | null;
  notepadId?: number | null;
}

export interface SessionsSeam {
  // A new tab, made active (the merge agent, a notepad's tab).
  open(workspaceId: number, kind: SessionKind, cwd: string, command?: string | null, options?: OpenOptions): Promise<Session | null>;
  // Removes tabs whose records went with something else (a deleted notepad's tabs).
  dropSessions(sessionIds: number[]): void;
  activate(sessionId: number): void;
  requestFocus(sessionId: number): void;
  showOverview(workspaceId: number): void;
  // Gives the keyboard back to the active tab of the selected workspace (a dialog closed).
  focusActiveTab(): void;
  markExited(sessionId: number, exitCode: number | null): void;
  setAgentStatus(sessionId: number, status: AgentStatus): void;
  setClaudeUuid(sessionId: number, uuid: string | null): void;
  setAiTitle(sessionId: number, title: string | null): void;
}

const idle: SessionsSeam = {
  open: async () => null,
  dropSessions: () => {},
  activate: () => {},
  requestFocus: () => {},
  showOverview: () => {},
  focusActiveTab: () => {},
  markExited: () => {},
  setAgentStatus: () => {},
  setClaudeUuid: () => {},
  setAiTitle: () => {},
};

let current: SessionsSeam = idle;

export const sessions = (): SessionsSeam => current;

// Returns the function that puts the previous one back.
export function installSessionsSeam(seam: SessionsSeam | null): () => void {
  const previous = current;
  current = seam ?? idle;
  return () => {
    current = previous;
  };
}

export type SeamCall = [keyof SessionsSeam, ...unknown[]];

// For tests: every call is appended to the returned list; `open` answers with `opened`.
export function recordSessionsSeam(opened: (args: unknown[]) => Session | null = () => null): SeamCall[] {
  const calls: SeamCall[] = [];
  const seam = {} as Record<keyof SessionsSeam, (...args: unknown[]) => unknown>;
  for (const name of Object.keys(idle) as (keyof SessionsSeam)[]) {
    seam[name] = (...args: unknown[]) => {
      calls.push([name, ...args]);
      return name === 'open' ? Promise.resolve(opened(args)) : undefined;
    };
  }
  installSessionsSeam(seam as unknown as SessionsSeam);
  return calls;
}
