// The merge in progress per workspace, and the actions that resolve, conclude or abort it.

import { create } from 'zustand';
import {
  errorDetail,
  holdSubscription,
  merge_unwatch,
  merge_watch,
  onMergeChanged,
  workspace_merge_abort,
  workspace_merge_conclude,
  workspace_merge_state,
  type MergeState,
  type Workspace,
} from '../bridge';
import { toast, toastError } from './toasts';
import { mergeConflictPrompt, mergeSummary } from '../lib/merge';
import { workspaceLabel } from '../lib/projects';
import { defaultAgent } from '../lib/settings';
import { confirmStore } from './confirm';
import { projectsStore } from './projects';
import { mainWorkspace } from './projectsSelectors';
import { sessionsStore } from './sessions';
import { settingsStore } from './settings';

interface MergeStoreState {
  byWorkspace: Record<number, MergeState | null>;
  load(workspace: Workspace): Promise<MergeState | null>;
  // Reloads the state whenever the core sees the merge change; the returned function stops.
  watch(workspace: Workspace): () => void;
  resolveWithAgent(workspace: Workspace): Promise<void>;
  conclude(workspace: Workspace): Promise<boolean>;
  abort(workspace: Workspace): Promise<boolean>;
  showMergeConflicts(workspace: Workspace): Promise<boolean>;
}

export const useMergeStore = create<MergeStoreState>((set, get) => {
  // Runs a step that ends the merge: on success the toast it names and a reload of the merge and
  // the project's workspaces, on failure the error toast and the merge state again.
  const endMerge = async (workspace: Workspace, failure: string, step: () => Promise<[string, string?]>) => {
    try {
      const [title, detail] = await step();
      toast(title, detail);
      await get().load(workspace);
      await projectsStore.getState().refresh(workspace.project_id);
      return true;
    } catch (error) {
      toastError(failure, errorDetail(error));
      await get().load(workspace);
      return false;
    }
  };

  return {
    byWorkspace: {},

    async load(workspace) {
      const merge = await workspace_merge_state(workspace.path).catch(() => null);
      set((s) => ({ byWorkspace: { ...s.byWorkspace, [workspace.id]: merge } }));
      return merge;
    },

    watch(workspace) {
      merge_watch(workspace.path).catch(() => {});
      const release = holdSubscription(
        onMergeChanged((changed) => {
          if (changed === workspace.path) void get().load(workspace).catch(() => {});
        }),
      );
      return () => {
        release();
        merge_unwatch(workspace.path).catch(() => {});
      };
    },

    async resolveWithAgent(workspace) {
      const merge = (await get().load(workspace)) ?? get().byWorkspace[workspace.id] ?? null;
      if (!merge) {
        toast('No merge in progress', 'Nothing left to resolve here.');
        return;
      }
      const agent = defaultAgent(settingsStore.getState().values);
      try {
        await sessionsStore.getState().open(workspace.id, 'agent', workspace.path, null, {
          agent,
          initialPrompt: mergeConflictPrompt(merge),
        });
      } catch (error) {
        toastError('Cannot open the agent', errorDetail(error));
      }
    },

    conclude(workspace) {
      const merge = get().byWorkspace[workspace.id] ?? null;
      return endMerge(workspace, 'Cannot conclude the merge', async () => {
        const subject = await workspace_merge_conclude(workspace.path);
        const sourceWorkspace = merge
          ? (projectsStore.getState().workspaces[workspace.project_id] ?? []).find(
              (w) => !w.is_main && w.branch === merge.source,
            )
          : undefined;
        const detail = sourceWorkspace
          ? `${subject}. Finish ${workspaceLabel(sourceWorkspace)} again to clean up its workspace.`
          : subject;
        return ['Merge concluded', detail];
      });
    },

    async abort(workspace) {
      const merge = get().byWorkspace[workspace.id] ?? null;
      const ok = await confirmStore.getState().ask({
        title: merge ? `Abort the merge of ${merge.source}?` : 'Abort the merge?',
        message: 'The checkout goes back to where it was before the merge. Conflict resolutions made so far are lost.',
        confirmLabel: 'Abort merge',
        cancelLabel: 'Keep merging',
      });
      if (!ok) return false;
      return endMerge(workspace, 'Cannot abort the merge', async () => {
        await workspace_merge_abort(workspace.path);
        return ['Merge aborted', merge ? `${merge.target} is back to before merging ${merge.source}.` : undefined];
      });
    },

    async showMergeConflicts(workspace) {
      const main = mainWorkspace(projectsStore.getState(), workspace.project_id);
      if (!main) return false;
      const merge = await get().load(main);
      if (!merge) return false;
      projectsStore.getState().select(main.id);
      toastError(
        `Merging ${merge.source} hit conflicts`,
        `${mergeSummary(merge)}. Resolve them from ${workspaceLabel(main)}, then conclude the merge.`,
      );
      return true;
    },
  };
});
