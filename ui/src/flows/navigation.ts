// Going to a session's tab from anywhere, and opening an attention item.

import type { AttentionItem } from '../bridge';
import { attentionStore } from '../stores/attention';
import { projectsStore } from '../stores/projects';
import { sessionsStore } from '../stores/sessions';

export function goToSession(workspaceId: number, sessionId: number): void {
  projectsStore.getState().select(workspaceId);
  sessionsStore.getState().activate(sessionId);
  sessionsStore.getState().requestFocus(sessionId);
}

export function showWorkspaceOverview(workspaceId: number): void {
  projectsStore.getState().select(workspaceId);
  sessionsStore.getState().showOverview(workspaceId);
}

// A "done" item is resolved by looking at it; permission and question items stay until the
// agent goes on.
export async function openAttentionItem(item: AttentionItem): Promise<void> {
  goToSession(item.workspace_id, item.session_id);
  if (item.kind === 'done') await attentionStore.getState().resolve(item.id);
}
