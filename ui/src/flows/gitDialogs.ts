// What the commit, pull-request and destroy dialogs run once the user confirms, step by step, each
// failure with the toast it names.

import {
  diff_changes,
  diff_commits,
  errorDetail,
  workspace_commit,
  workspace_open_pr,
  workspace_push,
  workspace_git_state,
  ws_destroy,
  type Changes,
  type CommitSelection,
  type FinishMode,
  type Workspace,
} from '../bridge';
import type { GitStateAnswer } from '../lib/gitDialogs';
import { taskTitle } from '../lib/workspaceActions';
import { useBoardStore } from '../stores/board';
import { useDestroyDialog } from '../stores/dialogs';
import { useProjectsStore } from '../stores/projects';
import { toast, toastError } from '../stores/toasts';
import { openLink } from './links';
import { afterWorkspaceRemoved, baseOf } from './workspaceActions';

export type GitStep = 'commit' | 'push' | 'pr';

// The core's words for a commit that was made while the index could not be lined up with it.
const madeButNotAligned = /^the commit (\S+ )?was made, but the index/;

// True when the dialog may close: the commit was made (a failed push after it is only reported).
export async function commitChanges(
  workspace: Workspace,
  plan: { message: string; selection: CommitSelection | null; push: boolean },
  onStep: (step: GitStep | null) => void,
): Promise<boolean> {
  onStep('commit');
  try {
    await workspace_commit(workspace.path, plan.message, plan.selection);
  } catch (error) {
    onStep(null);
    const detail = errorDetail(error);
    // The commit exists (only the index was left as it was): the dialog closes, so that nobody
    // commits the same files again.
    if (madeButNotAligned.test(detail)) {
      toastError('Committed, but the index was not updated', detail);
      await useProjectsStore.getState().refresh(workspace.project_id);
      return true;
    }
    toastError('Commit failed', detail);
    return false;
  }
  if (plan.push) {
    onStep('push');
    try {
      await workspace_push(workspace.path);
      toast('Committed and pushed', plan.message);
    } catch (error) {
      toastError('Committed, but the push failed', errorDetail(error));
    }
  } else {
    toast('Committed', plan.message);
  }
  onStep(null);
  await useProjectsStore.getState().refresh(workspace.project_id);
  return true;
}

// What a pull-request attempt has already done; a retry after a failure goes on from there, so
// a commit made by the first attempt is not made again on a clean tree.
interface PullRequestProgress {
  committed: boolean;
  pushed: boolean;
}

export async function openPullRequest(
  workspace: Workspace,
  plan: { commitMessage: string | null; title: string },
  progress: PullRequestProgress,
  onStep: (step: GitStep | null) => void,
): Promise<boolean> {
  let url: string;
  try {
    if (plan.commitMessage !== null && !progress.committed) {
      onStep('commit');
      await workspace_commit(workspace.path, plan.commitMessage, null);
      progress.committed = true;
    }
    if (!progress.pushed) {
      onStep('push');
      await workspace_push(workspace.path);
      progress.pushed = true;
    }
    onStep('pr');
    url = await workspace_open_pr(workspace.path, baseOf(workspace), plan.title);
  } catch (error) {
    onStep(null);
    toastError('Cannot open the pull request', errorDetail(error));
    return false;
  }
  onStep(null);
  toast('Pull request opened', url, { action: { label: 'Open in browser', run: () => void openLink(url) } });
  await useProjectsStore.getState().refresh(workspace.project_id);
  return true;
}

export async function destroyWorkspace(workspace: Workspace, keepDb: boolean): Promise<boolean> {
  try {
    await ws_destroy(workspace.project_id, workspace.id, keepDb);
  } catch (error) {
    toastError('Destroy failed', errorDetail(error));
    return false;
  }
  toast('Workspace destroyed', workspace.site);
  useDestroyDialog.getState().dismiss();
  await afterWorkspaceRemoved(workspace);
  return true;
}

// The loaded task title of the workspace's task, or null.
export function knownTaskTitle(workspace: Workspace): string | null {
  if (!workspace.task_ref) return null;
  const { boards, details } = useBoardStore.getState();
  return taskTitle(workspace.task_ref, boards, details);
}

// Loads the task's details when the account is connected and the title is not known yet; the
// title afterwards, or null.
export async function loadTaskTitle(workspace: Workspace): Promise<string | null> {
  const ref = workspace.task_ref;
  if (!ref) return null;
  const board = useBoardStore.getState();
  if (!board.status?.connected || knownTaskTitle(workspace) !== null) return null;
  await board.loadDetails(ref).catch(() => null);
  return knownTaskTitle(workspace);
}

// The checkout's state for a dialog; a failure is kept as its message, to be shown as such.
export function readGitState(workspace: Workspace): Promise<GitStateAnswer> {
  return workspace_git_state(workspace.path, baseOf(workspace)).then(
    (state) => ({ state }),
    (error: unknown) => ({ error: errorDetail(error) }),
  );
}

// The state for the finish dialog; a merge also lists the commits it would bring into the base,
// the count the dialog shows.
export function readFinishState(workspace: Workspace, mode: FinishMode): Promise<GitStateAnswer> {
  const answer = readGitState(workspace);
  if (mode !== 'merge') return answer;
  const listed = diff_commits(workspace.path, baseOf(workspace)).then(
    (commits) => commits.length,
    () => null,
  );
  return Promise.all([answer, listed]).then(([a, toMerge]) => ('state' in a ? { ...a, toMerge } : a));
}

// The staged and unstaged changes, or null when they cannot be listed.
export const listChanges = (workspace: Workspace): Promise<Changes | null> =>
  diff_changes(workspace.path).catch(() => null);
