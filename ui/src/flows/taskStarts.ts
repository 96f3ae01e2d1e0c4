// Starting a board task from the app: the New workspace dialog, preset for the task; once the
// workspace is ready the task is marked as started and an agent takes its prompt.

import { vantorel_call, type Project } from '../bridge';
import type { TaskSummary } from '../lib/board';
import type { NewWorkspacePreset } from '../lib/creation';
import { useBoardStore } from '../stores/board';
import { useNewWorkspaceDialog } from '../stores/dialogs';
import { useSessionsStore } from '../stores/sessions';
import { errorToast } from '../stores/toasts';

export function startTaskInNewWorkspace(task: Pick<TaskSummary, 'ref' | 'title'>, project: Project): void {
  const failed = errorToast(`Cannot start ${task.ref}`);
  const preset: NewWorkspacePreset = {
    branch: `feat/${task.ref.toLowerCase()}`,
    openAgent: false,
    task: { ref: task.ref, title: task.title },
    async onReady(workspace, start) {
      const board = useBoardStore.getState();
      try {
        if (start.markInProgress) {
          await vantorel_call('update-task-status-tool', { prefixed_id: task.ref, status: 'in_progress' });
          await board.postBoardComment(
            task.ref,
            `Started from Vantorel Tavrick: workspace \`${workspace.site}\` on branch \`${workspace.branch}\`.`,
          );
        }
        if (start.openAgent) {
          const prompt = await vantorel_call('get-task-prompt-tool', { prefixed_id: task.ref });
          await useSessionsStore.getState().startAgent(workspace, { agent: start.agent, initialPrompt: prompt });
        }
        if (start.markInProgress) {
          await board.loadDetails(task.ref, true);
          const key = task.ref.split('-')[0]!;
          await board.refreshBoard(key);
        }
      } catch (error) {
        failed(error);
      }
    },
  };
  useNewWorkspaceDialog.getState().show(project.id, preset);
}
