// The shapes of what the board store caches from the account service.

export interface TaskSummary {
  ref: string;
  title: string;
  priority: string;
  project: string;
  milestone: string;
  milestoneId?: string | null;
  status: string;
  prUrl?: string | null;
}

export interface MilestoneSummary {
  id: string;
  name: string;
  progress: string;
}

export interface BoardEntry {
  tasks: TaskSummary[];
  milestones: MilestoneSummary[];
  loading: boolean;
  error: unknown;
  loadedAt: number | null;
}

export interface TaskMessage {
  date: string;
  author: string;
  content: string;
}

export interface TaskDetails {
  ref: string;
  summary?: TaskSummary;
  description: string;
  technicalDescription: string;
  messages: TaskMessage[];
  technicalMessages: TaskMessage[];
  extra: string;
  prUrl?: string | null;
}

// A milestone reference ends in "-M" and digits; every other reference is a task's.
export const refKind = (ref: string): 'task' | 'milestone' => (/-M\d+$/.test(ref) ? 'milestone' : 'task');

export type BoardColumn = 'todo' | 'in_progress' | 'in_review';

// A task in progress with a known pull request is waiting for review.
export function boardColumn(task: TaskSummary, details?: TaskDetails | null): BoardColumn | null {
  if (task.status === 'todo') return 'todo';
  if (task.status !== 'in_progress') return null;
  return task.prUrl || details?.prUrl ? 'in_review' : 'in_progress';
}

export function taskWorkspace<W extends { is_main?: boolean; task_ref?: string | null }>(
  workspaces: W[],
  ref: string,
): W | undefined {
  return workspaces.find((w) => !w.is_main && w.task_ref === ref);
}
