import { lazy, Suspense, useEffect, useState } from 'react';
import { errorSentence, type Project, type Workspace } from '../../../bridge';
import { PageSection } from '../../../components/PageSection';
import { Tooltip } from '../../../components/Tooltip';
import { openLink } from '../../../flows/links';
import { refKind, type BoardEntry, type MilestoneSummary } from '../../../lib/board';
import { boardOf, cardTask } from '../../../lib/taskDetails';
import { useBoardStore } from '../../../stores/board';
import { useProjectsStore } from '../../../stores/projects';
import { StatusBadge } from './StatusBadge';
import { listBox, textButton } from './styles';
import { Name } from '../../../components/Name';

// The sheet brings the Markdown renderer with it, so neither loads before a task card does.
const TaskDetailsSheet = lazy(() => import('./TaskDetailsSheet'));

// Stable empties: the sheet reloads when the milestone list changes.
const noWorkspaces: Workspace[] = [];
const noMilestones: MilestoneSummary[] = [];
const ref = 'font-mono text-[12px] font-medium text-signal-text';

function useProject(workspace: Workspace): Project | null {
  return useProjectsStore((s) => s.projects.find((p) => p.id === workspace.project_id) ?? null);
}

// The linked board is fetched the first time it is needed while signed in; after that it is
// only refetched when work on one of its items starts or ends.
function useLinkedBoard(project: Project | null): BoardEntry | undefined {
  const key = project?.vantorel_project_key ?? null;
  const connected = useBoardStore((s) => s.status?.connected === true);
  const board = useBoardStore((s) => boardOf(project, s.boards));
  const neverLoaded = !board || (board.loadedAt === null && !board.loading && board.error === null);
  useEffect(() => {
    if (key && connected && neverLoaded) void useBoardStore.getState().refreshBoard(key);
  }, [key, connected, neverLoaded]);
  return board;
}

function TaskCard({ workspace }: { workspace: Workspace }) {
  const taskRef = workspace.task_ref!;
  const project = useProject(workspace);
  const board = useLinkedBoard(project);
  const details = useBoardStore((s) => s.details[taskRef]);
  const error = useBoardStore((s) => s.detailErrors[taskRef]);
  const workspaces = useProjectsStore((s) => (project ? s.workspaces[project.id] : undefined)) ?? noWorkspaces;
  const [open, setOpen] = useState(false);

  useEffect(() => {
    void useBoardStore.getState().loadDetails(taskRef);
  }, [taskRef]);

  const { task, column, prUrl } = cardTask(board, details, taskRef);
  return (
    <PageSection title="Task">
      <div data-task-card={taskRef} className={`${listBox} flex flex-col gap-1 px-3 py-2`}>
        <div className="flex items-center gap-2">
          <Name className={ref}>{taskRef}</Name>
          <StatusBadge column={column} />
        </div>
        {error ? (
          <p className="text-red-600 dark:text-red-400">{errorSentence(error)}</p>
        ) : task ? (
          <>
            <p data-task-title className="font-medium">
              <Name>{task.title}</Name>
            </p>
            {task.milestone ? (
              <Tooltip label={task.milestone}>
                <p className="truncate text-[12px] text-zinc-500 dark:text-zinc-400">
                  <Name>{task.milestone}</Name>
                </p>
              </Tooltip>
            ) : null}
          </>
        ) : (
          <p className="text-zinc-500">Loading…</p>
        )}
        {task && project ? (
          <div className="mt-1 flex gap-3">
            <button type="button" className={textButton} onClick={() => setOpen(true)}>
              Open task →
            </button>
            {prUrl ? (
              <button type="button" className={textButton} onClick={() => void openLink(prUrl)}>
                Pull request ↗
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      {project ? (
        <Suspense fallback={null}>
          <TaskDetailsSheet
            task={open ? task : null}
            milestones={board?.milestones ?? noMilestones}
            project={project}
            workspaces={workspaces}
            onClose={() => setOpen(false)}
          />
        </Suspense>
      ) : null}
    </PageSection>
  );
}

function MilestoneCard({ workspace }: { workspace: Workspace }) {
  const milestoneRef = workspace.task_ref!;
  const board = useLinkedBoard(useProject(workspace));
  const milestone = board?.milestones.find((m) => m.id === milestoneRef) ?? null;
  return (
    <PageSection title="Milestone">
      <div data-milestone-card={milestoneRef} className={`${listBox} flex flex-col gap-1 px-3 py-2`}>
        <div className="flex items-center gap-2">
          <Name className={ref}>{milestoneRef}</Name>
          {milestone?.progress ? (
            <Name className="text-[12px] text-zinc-500 dark:text-zinc-400">{milestone.progress}</Name>
          ) : null}
        </div>
        {milestone ? (
          <p className="font-medium">
            <Name>{milestone.name}</Name>
          </p>
        ) : board?.loading ? (
          <p className="text-zinc-500">Loading…</p>
        ) : (
          <p className="text-zinc-500">Milestone not found on the board of the project.</p>
        )}
      </div>
    </PageSection>
  );
}

export function BoardItemCard({ workspace }: { workspace: Workspace }) {
  return refKind(workspace.task_ref!) === 'milestone' ? (
    <MilestoneCard workspace={workspace} />
  ) : (
    <TaskCard workspace={workspace} />
  );
}
