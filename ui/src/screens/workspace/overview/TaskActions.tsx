import type { Project, Workspace } from '../../../bridge';
import { startTaskInNewWorkspace } from '../../../flows/deepLinks';
import { taskWorkspace, type TaskSummary } from '../../../lib/board';
import { useProjectsStore } from '../../../stores/projects';

const action =
  'rounded-sm border border-zinc-300 bg-white px-2.5 py-1 text-[12px] font-medium hover:bg-zinc-100 dark:border-zinc-700 dark:bg-zinc-900 dark:hover:bg-zinc-800';

export function TaskActions({
  task,
  project,
  workspaces,
  onClose,
}: {
  task: TaskSummary;
  project: Project;
  workspaces: Workspace[];
  onClose(): void;
}) {
  if (task.status === 'done') return null;
  const existing = taskWorkspace(workspaces, task.ref);
  if (task.status !== 'todo' && !existing) return null;
  return (
    <div data-task-actions className="flex gap-2">
      {task.status === 'todo' ? (
        <button
          type="button"
          className={action}
          onClick={() => {
            onClose();
            startTaskInNewWorkspace(task, project);
          }}
        >
          New workspace…
        </button>
      ) : null}
      {existing ? (
        <button
          type="button"
          className={action}
          onClick={() => {
            onClose();
            useProjectsStore.getState().select(existing.id);
          }}
        >
          Go to workspace
        </button>
      ) : null}
    </div>
  );
}
