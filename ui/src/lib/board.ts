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

// Two to five capitals or digits, then "-T" (task) or "-M" (milestone) and its number.
export const boardRefPattern = /^[A-Z0-9]{2,5}-[TM]\d+$/;

export function branchSlug(text: string): string {
  const slug = text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  if (slug.length <= 40) return slug;
  const head = slug.slice(0, 40);
  const dash = head.lastIndexOf('-');
  return (dash > 20 ? head.slice(0, dash) : head).replace(/-+$/, '');
}

const words = (list: string) => new RegExp(`\\b(${list})\\b`, 'i');
const fixWords = words('fix|bug|bugfix|regression|crash|broken|erreur|corrige|correction');
const choreWords = words('chore|refactor|refacto|cleanup|clean|doc|docs|documentation|upgrade|bump|dep|deps|dependencies|ci|config|nettoyage');
const leadingType = /^(feat|feature|fix|bug|chore|refactor)(?![A-Za-z0-9])[\s:\-–—]*/i;

export function taskBranch(task: Pick<TaskSummary, 'ref' | 'title'>): string {
  const type = fixWords.test(task.title) ? 'fix' : choreWords.test(task.title) ? 'chore' : 'feat';
  const slug = branchSlug(task.title.trim().replace(leadingType, '')) || 'task';
  return `${type}/${slug}-${task.ref}`;
}

export function milestoneBranch(milestone: Pick<MilestoneSummary, 'id' | 'name'>): string {
  return `feat/${branchSlug(milestone.name) || 'milestone'}-${milestone.id}`;
}
