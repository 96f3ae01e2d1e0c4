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
