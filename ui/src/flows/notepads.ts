// Opening, creating and deleting notepads from menus and pages.

import { errorDetail, type Workspace } from '../bridge';
import { toastError } from '../stores/toasts';
import { latestNotepad, notepadLabel } from '../lib/notepad';
import { confirmStore } from '../stores/confirm';
import { notepadById, notepadsStore } from '../stores/notepads';
import { sessionsStore } from '../stores/sessions';

type Target = Pick<Workspace, 'id' | 'path' | 'project_id'>;

export async function createNotepadTab(workspace: Target): Promise<void> {
  try {
    const notepad = await notepadsStore.getState().create(workspace.project_id);
    await sessionsStore.getState().openNotepad(workspace.id, workspace.path, notepad.id);
  } catch (error) {
    toastError('Cannot create the notepad', errorDetail(error));
  }
}

export async function openProjectNotepad(workspace: Target): Promise<void> {
  await notepadsStore.getState().ensure(workspace.project_id);
  const state = notepadsStore.getState();
  if (!state.loaded[workspace.project_id]) return;
  const latest = latestNotepad(state.byProject[workspace.project_id] ?? []);
  if (!latest) return createNotepadTab(workspace);
  await sessionsStore
    .getState()
    .openNotepad(workspace.id, workspace.path, latest.id)
    .catch((error) => toastError('Cannot open the notepad', errorDetail(error)));
}

export async function deleteNotepad(notepadId: number): Promise<void> {
  const notepad = notepadById(notepadsStore.getState(), notepadId);
  if (notepad && notepad.body.trim() !== '') {
    const ok = await confirmStore.getState().ask({
      title: 'Delete notepad',
      message: `"${notepadLabel(notepad)}" and its text are removed. The tabs showing it close.`,
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    if (!ok) return;
  }
  await notepadsStore
    .getState()
    .remove(notepadId)
    .catch((error) => toastError('Cannot delete the notepad', errorDetail(error)));
}
