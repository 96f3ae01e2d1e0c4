// What the task and milestone cards and the task details sheet show of a board item.

import type { Project } from '../bridge/types';
import { boardColumn, type BoardEntry, type MilestoneSummary, type TaskDetails, type TaskSummary } from './board';

export type BadgeTone = 'grey' | 'accent' | 'amber' | 'green';

const badges: Record<string, { text: string; tone: BadgeTone }> = {
  todo: { text: 'to do', tone: 'grey' },
  in_progress: { text: 'in progress', tone: 'accent' },
  in_review: { text: 'in review', tone: 'amber' },
  done: { text: 'done', tone: 'green' },
};

// Only the four board columns have a badge; any other status the service sends shows none.
export function statusBadge(column: string | null | undefined): { text: string; tone: BadgeTone } | null {
  return column && Object.hasOwn(badges, column) ? badges[column]! : null;
}

interface CardTask {
  task: TaskSummary | null;
  column: string | null;
  prUrl: string | null;
}

export function cardTask(board: BoardEntry | undefined, details: TaskDetails | undefined, ref: string): CardTask {
  const task = board?.tasks.find((t) => t.ref === ref) ?? details?.summary ?? null;
  if (!task) return { task: null, column: null, prUrl: null };
  return {
    task,
    column: boardColumn(task, details) ?? task.status,
    prUrl: task.prUrl || details?.prUrl || null,
  };
}

export const boardOf = (project: Project | null, boards: Record<string, BoardEntry>): BoardEntry | undefined =>
  project?.vantorel_project_key ? boards[project.vantorel_project_key] : undefined;

// The milestone whose specs the sheet lists: the task's own id, else the board's milestone of
// the same name.
export function taskMilestoneId(task: TaskSummary, milestones: MilestoneSummary[]): string | null {
  if (task.milestoneId) return task.milestoneId;
  if (!task.milestone) return null;
  return milestones.find((m) => m.name === task.milestone)?.id ?? null;
}

export const showsPriority = (priority: string) => priority !== '' && priority !== 'No priority';
