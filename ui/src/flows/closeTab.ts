// Closing a tab (asked first while its program is busy) and the session menu of a tab.

import { pty_busy } from '../bridge';
import { errorToast } from '../stores/toasts';
import { isTerminalKind } from '../lib/launch';
import { agentTitlesEnabled } from '../lib/settings';
import { attentionStore } from '../stores/attention';
import { confirmStore } from '../stores/confirm';
import { showContextMenu, type MenuEntry } from '../stores/contextMenu';
import { useRenameDialog } from '../stores/dialogs';
import { notepadById, notepadsStore } from '../stores/notepads';
import { projectsStore } from '../stores/projects';
import { findSession, sessionsStore } from '../stores/sessions';
import { settingsStore } from '../stores/settings';
import { deleteNotepad } from './notepads';

async function closeBlocker(sessionId: number): Promise<string | null> {
  const s = sessionsStore.getState();
  if (sessionId in s.exited) return null;
  const record = findSession(s, sessionId);
  if (!record || !isTerminalKind(record.kind)) return null;
  switch (record.kind) {
    case 'agent': {
      const workspaces = Object.values(projectsStore.getState().workspaces).flat();
      const status = workspaces.find((w) => w.id === record.workspace_id)?.agent_status;
      return status === 'working' || status === 'waiting' ? 'The agent is still working.' : null;
    }
    case 'command':
      return 'The command is still running.';
    default: {
      const busy = await pty_busy(String(sessionId)).catch(() => false);
      return busy ? 'A process is still running in this shell.' : null;
    }
  }
}

export async function closeTab(sessionId: number): Promise<void> {
  const blocker = await closeBlocker(sessionId);
  if (blocker) {
    const ok = await confirmStore.getState().ask({
      title: 'Close tab',
      message: `${blocker} Close it anyway?`,
      confirmLabel: 'Close',
      cancelLabel: 'Cancel',
    });
    if (!ok) return;
  }
  await sessionsStore.getState().close(sessionId);
  attentionStore.getState().forgetSession(sessionId);
}

function sessionMenuEntries(sessionId: number, title: string): MenuEntry[] {
  const s = sessionsStore.getState();
  const record = findSession(s, sessionId);
  const tabs = record ? (s.byWorkspace[record.workspace_id] ?? []) : [];
  const index = record ? tabs.indexOf(record) : -1;
  const exited = sessionId in s.exited;
  const isNotepad = record?.kind === 'notepad';
  const notepad = isNotepad && record?.notepad_id != null ? notepadById(notepadsStore.getState(), record.notepad_id) : null;
  const showsAgentTitle = !!record?.ai_title && agentTitlesEnabled(settingsStore.getState().values);

  const rename = () =>
    useRenameDialog.getState().open({
      title: isNotepad ? 'Rename notepad' : 'Rename session',
      description: isNotepad
        ? 'Shown instead of the first line of the notepad. Leave it empty to follow the first line again.'
        : showsAgentTitle
          ? 'Shown instead of the title the agent gave the conversation. Leave it empty to follow that title again.'
          : `Shown instead of ${title}. Leave it empty to show the default name again.`,
      placeholder: title,
      current: (isNotepad ? notepad?.name : record?.name) ?? null,
      apply: (name) =>
        isNotepad && notepad
          ? notepadsStore.getState().rename(notepad.id, name ?? '')
          : sessionsStore.getState().rename(sessionId, name),
    });

  const entries: MenuEntry[] = [
    { text: isNotepad ? 'Rename notepad…' : 'Rename session…', enabled: true, action: rename },
    {
      text: record?.starred ? 'Unpin session' : 'Pin session',
      enabled: record !== null,
      action: () => void sessionsStore.getState().toggleStar(sessionId),
    },
    'separator',
    { text: 'Move left', enabled: index > 0, action: () => void sessionsStore.getState().move(sessionId, index - 1) },
    {
      text: 'Move right',
      enabled: index >= 0 && index < tabs.length - 1,
      action: () => void sessionsStore.getState().move(sessionId, index + 1),
    },
    'separator',
  ];
  if (exited && record && isTerminalKind(record.kind))
    entries.push({ text: `Restart ${title}`, enabled: true, action: () => sessionsStore.getState().restart(sessionId) });
  entries.push({ text: `Close ${title}`, enabled: true, action: () => void closeTab(sessionId).catch(errorToast('Cannot close the tab')) });
  if (isNotepad && record?.notepad_id != null) {
    const notepadId = record.notepad_id;
    entries.push({ text: 'Delete notepad…', enabled: true, action: () => void deleteNotepad(notepadId) });
  }
  return entries;
}

export function openSessionMenu(sessionId: number, title = 'tab'): void {
  void showContextMenu(sessionMenuEntries(sessionId, title));
}
