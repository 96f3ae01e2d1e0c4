// The operations on one workspace, each catching its own failure with the toast it names.

import {
  copyText,
  open_in_app,
  openUrl,
  revealInFinder as revealInFileManager,
  workspace_pr_url,
  workspace_push,
  type FinishMode,
  type Opener,
  type Workspace,
} from '../bridge';
import { errorToast, toast } from '../stores/toasts';
import { finishMode } from '../lib/settings';
import { previewUrls, workspaceActionList, type WorkspaceOps } from '../lib/workspaceActions';
import { workspaceLabel } from '../lib/projects';
import { useAttentionStore } from '../stores/attention';
import { useDestroyDialog, useFinishDialog, useOpenPrDialog, useRenameDialog } from '../stores/dialogs';
import { useProjectsStore } from '../stores/projects';
import { useSessionsStore } from '../stores/sessions';
import { useSettingsStore } from '../stores/settings';

export function rename(workspace: Workspace): void {
  useRenameDialog.getState().open({
    title: 'Rename workspace',
    description: `Shown instead of ${workspace.branch} in the sidebar. Leave it empty to show the branch again.`,
    placeholder: workspace.branch,
    current: workspace.name,
    apply: (name) => useProjectsStore.getState().renameWorkspace(workspace, name),
  });
}

export async function openPr(workspace: Workspace): Promise<void> {
  try {
    const url = await workspace_pr_url(workspace.path);
    if (url) await openUrl(url);
    else useOpenPrDialog.getState().request(workspace);
  } catch (error) {
    errorToast('Cannot open the pull request')(error);
  }
}

export async function preview(workspace: Workspace, url = previewUrls(workspace)[0]?.url): Promise<void> {
  if (!url) return;
  await openUrl(url).catch(errorToast('Cannot open preview'));
}

export async function openIn(workspace: Workspace, app: Opener): Promise<void> {
  await open_in_app(app.path, workspace.path).catch(errorToast(`Cannot open in ${app.name}`));
}

export async function openInDefault(workspace: Workspace): Promise<void> {
  const first = useSettingsStore.getState().openers[0];
  if (!first) return useSettingsStore.getState().openSheet('apps');
  await openIn(workspace, first);
}

export async function openInOtherApp(workspace: Workspace): Promise<void> {
  const app = await useSettingsStore
    .getState()
    .addOtherApp()
    .catch((error: unknown) => {
      errorToast('Cannot add the application')(error);
      return null;
    });
  if (app) await openIn(workspace, app);
}

export async function copyPath(workspace: Workspace): Promise<void> {
  try {
    await copyText(workspace.path);
    toast('Path copied', workspace.path);
  } catch (error) {
    errorToast('Cannot copy')(error);
  }
}

export async function revealInFinder(workspace: Workspace): Promise<void> {
  await revealInFileManager(workspace.path).catch(errorToast('Cannot open the file manager'));
}

export async function push(workspace: Workspace): Promise<void> {
  try {
    const branch = await workspace_push(workspace.path);
    toast('Pushed', branch);
    await useProjectsStore.getState().refresh(workspace.project_id);
  } catch (error) {
    errorToast('Push failed')(error);
  }
}

export async function archive(workspace: Workspace): Promise<void> {
  try {
    await useProjectsStore.getState().hideWorkspace(workspace, true);
    toast(`Archived ${workspaceLabel(workspace)}`, 'Restore it from the project settings');
  } catch (error) {
    errorToast('Cannot archive')(error);
  }
}

export function destroy(workspace: Workspace): void {
  useDestroyDialog.getState().request(workspace);
}

// The tabs, exit codes, restart counts and attention items of these workspaces leave the page.
export function forgetWorkspaceState(workspaceIds: number[]): void {
  useSessionsStore.getState().forgetWorkspaces(workspaceIds);
  useAttentionStore.getState().forgetWorkspaces(workspaceIds);
}

export const workspaceOps: WorkspaceOps = {
  preview: (w, url) => void preview(w, url),
  openInDefault: (w) => void openInDefault(w),
  copyPath: (w) => void copyPath(w),
  revealInFinder: (w) => void revealInFinder(w),
  rename,
  finish: (w, mode: FinishMode) => useFinishDialog.getState().show(w, mode),
  openPr: (w) => void openPr(w),
  archive: (w) => void archive(w),
  destroy,
};

export const currentFinishMode = (): FinishMode => finishMode(useSettingsStore.getState().values);

export const actionsFor = (workspace: Workspace) =>
  workspaceActionList(workspace, useSettingsStore.getState().openers, currentFinishMode(), workspaceOps);
