// The operations on one workspace, each catching its own failure with the toast it names.

import {
  copyText,
  errorDetail,
  open_in_app,
  revealInFinder as revealInFileManager,
  workspace_diff_summary,
  workspace_pr_url,
  workspace_push,
  ws_finish,
  type FinishMode,
  type FinishResult,
  type Opener,
  type Workspace,
} from '../bridge';
import { dismissToast, errorToast, toast, toastError } from '../stores/toasts';
import { refKind } from '../lib/board';
import { finishMode } from '../lib/settings';
import {
  fileManagerOpener,
  finishSummary,
  gitActionList,
  previewUrls,
  workspaceActionList,
  type GitOps,
  type WorkspaceOps,
} from '../lib/workspaceActions';
import { workspaceLabel } from '../lib/projects';
import { openLink } from './links';
import { useAttentionStore } from '../stores/attention';
import { useBoardStore } from '../stores/board';
import {
  useCommitDialog,
  useDestroyDialog,
  useFinishDialog,
  useOpenPrDialog,
  useRenameDialog,
} from '../stores/dialogs';
import { useMergeStore } from '../stores/merge';
import { useProjectsStore } from '../stores/projects';
import { useSessionsStore } from '../stores/sessions';
import { useSettingsStore } from '../stores/settings';

function rename(workspace: Workspace): void {
  useRenameDialog.getState().open({
    title: 'Rename workspace',
    description: `Shown instead of ${workspace.branch} in the sidebar. Leave it empty to show the branch again.`,
    placeholder: workspace.branch,
    current: workspace.name,
    apply: (name) => useProjectsStore.getState().renameWorkspace(workspace, name),
  });
}

async function openPr(workspace: Workspace): Promise<void> {
  try {
    const url = await workspace_pr_url(workspace.path);
    if (url) await openLink(url, 'Cannot open the pull request');
    else useOpenPrDialog.getState().request(workspace);
  } catch (error) {
    errorToast('Cannot open the pull request')(error);
  }
}

export async function preview(workspace: Workspace, url = previewUrls(workspace)[0]?.url): Promise<void> {
  if (!url) return;
  await openLink(url, 'Cannot open preview');
}

export async function openIn(workspace: Workspace, app: Opener): Promise<void> {
  // The file manager is no application file the opener could be given: the folder is shown
  // the way "Show in file manager" shows it.
  if (app.path === fileManagerOpener.path) return revealInFinder(workspace);
  await open_in_app(app.path, workspace.path).catch(errorToast(`Cannot open in ${app.name}`));
}

async function openInDefault(workspace: Workspace): Promise<void> {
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
  // A push waits for the remote however long it takes: the notice says it is still running.
  const running = toast('Pushing…', workspace.branch, { sticky: true });
  try {
    const branch = await workspace_push(workspace.path);
    dismissToast(running);
    toast('Pushed', branch);
    await useProjectsStore.getState().refresh(workspace.project_id);
  } catch (error) {
    dismissToast(running);
    errorToast('Push failed')(error);
  }
}

async function archive(workspace: Workspace): Promise<void> {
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

export const gitOps: GitOps = {
  commit: (w, withPush) => useCommitDialog.getState().show(w, { push: withPush }),
  push: (w) => void push(w),
  finish: workspaceOps.finish,
};

export const gitActionsFor = (workspace: Workspace) => gitActionList(workspace, gitOps);

// The branch a workspace was made from; a workspace the tool lists without one is taken to come
// from its project's default branch.
export function baseOf(workspace: Workspace): string {
  if (workspace.base) return workspace.base;
  const project = useProjectsStore.getState().projects.find((p) => p.id === workspace.project_id);
  return project?.default_branch ?? 'main';
}

interface FinishRequest {
  mode: FinishMode;
  cleanup: boolean;
  message: string | null;
}

// True when the workspace was finished. Once `ws_finish` has answered the finish counts as done:
// a board that cannot be told has its own toast, and the sidebar is brought up to date anyway.
export async function finishWorkspace(workspace: Workspace, request: FinishRequest): Promise<boolean> {
  const label = workspaceLabel(workspace);
  const ref = workspace.task_ref;
  let result: FinishResult;
  let diffSummary = '';
  try {
    if (ref && request.mode !== 'abandon')
      diffSummary = await workspace_diff_summary(workspace.path, baseOf(workspace)).catch(() => '');
    result = await ws_finish(workspace.id, request.mode, request.cleanup, request.message);
  } catch (error) {
    if (request.mode === 'merge' && (await useMergeStore.getState().showMergeConflicts(workspace))) {
      useFinishDialog.getState().dismiss();
      return false;
    }
    toastError(`Cannot finish ${label}`, errorDetail(error));
    return false;
  }
  const outcome = finishSummary(result);
  toast(`${label} finished`, result.pr_url ?? outcome);
  if (ref) await tellBoard(workspace, ref, `${outcome}\n\n${diffSummary}`.trim());
  if (result.workspace_removed) await afterWorkspaceRemoved(workspace);
  else await useProjectsStore.getState().refresh(workspace.project_id);
  return true;
}

// The comment and the reloads each run; the first failure is reported once.
async function tellBoard(workspace: Workspace, ref: string, comment: string): Promise<void> {
  const board = useBoardStore.getState();
  const key = useProjectsStore.getState().projects.find((p) => p.id === workspace.project_id)?.vantorel_project_key;
  const steps = [
    () => board.postBoardComment(ref, comment),
    ...(refKind(ref) === 'task' ? [() => board.loadDetails(ref, true)] : []),
    ...(key ? [() => board.refreshBoard(key)] : []),
  ];
  let failure: { error: unknown } | null = null;
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failure ??= { error };
    }
  }
  if (failure) toastError(`Cannot update ${ref} on Vantorel`, errorDetail(failure.error));
}

export async function afterWorkspaceRemoved(workspace: Workspace): Promise<void> {
  const projects = useProjectsStore.getState();
  if (projects.selectedId === workspace.id) projects.select(null);
  forgetWorkspaceState([workspace.id]);
  await projects.refresh(workspace.project_id);
}

export const currentFinishMode = (): FinishMode => finishMode(useSettingsStore.getState().values);

export const actionsFor = (workspace: Workspace) =>
  workspaceActionList(workspace, useSettingsStore.getState().openers, currentFinishMode(), workspaceOps);
