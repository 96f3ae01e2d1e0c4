// Where a past conversation belongs among a project's workspaces, and how its row reads.

import type { ProjectSession, Workspace } from '../bridge/types';
import { workspaceLabel } from './projects';

// The workspace whose folder is the conversation's folder or holds it; the deepest one wins,
// so a worktree nested in the main checkout's folder takes its own conversations.
function workspaceForFolder<W extends Pick<Workspace, 'path'>>(workspaces: readonly W[], cwd: string): W | null {
  let best: W | null = null;
  for (const w of workspaces) {
    if (cwd !== w.path && !cwd.startsWith(`${w.path.replace(/\/+$/, '')}/`)) continue;
    if (!best || w.path.length > best.path.length) best = w;
  }
  return best;
}

interface ConversationRowView {
  workspace: Workspace | null;
  where: string;
  action: 'restore' | 'show' | 'resume';
  disabled: boolean;
  isOpen: boolean;
}

export function conversationRow(
  c: ProjectSession,
  workspaces: readonly Workspace[],
  openUuids: ReadonlySet<string>,
): ConversationRowView {
  const isOpen = openUuids.has(c.uuid);
  if (c.archived) {
    return {
      workspace: null,
      where: `${c.git_branch ?? 'no branch recorded'} · archived`,
      action: 'restore',
      disabled: !c.git_branch,
      isOpen,
    };
  }
  const workspace = workspaceForFolder(workspaces, c.cwd);
  return {
    workspace,
    where: workspace ? workspaceLabel(workspace) : (c.git_branch ?? ''),
    action: isOpen ? 'show' : 'resume',
    disabled: workspace === null,
    isOpen,
  };
}
