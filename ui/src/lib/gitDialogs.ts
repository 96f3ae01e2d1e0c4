// The rules of the finish, destroy and commit dialogs: what the checkout's state reads as, and
// which changes a set of ticks commits.

import type { Changes, CommitSelection, DiffEntry, FinishMode, GitState, ProjectProfile } from '../bridge/types';

// The answer of the git-state query: the state, or why it could not be read. For a merge it also
// holds how many commits the branch made since it left the base (null when they could not be
// listed).
export type GitStateAnswer = { state: GitState; toMerge?: number | null } | { error: string };

type StatusTone = 'green' | 'red' | 'amber';

// A status line: a plain lead-in followed by a toned text.
interface StatusLine {
  lead: string;
  text: string;
  tone: StatusTone;
}

const commitCount = (n: number) => `${n} commit${n === 1 ? '' : 's'}`;

const unchecked = (error: string): StatusLine => ({ lead: '', text: `Could not check git: ${error}`, tone: 'amber' });

// Whether finishing in this mode needs a commit message first.
export const needsCommitMessage = (answer: GitStateAnswer, mode: FinishMode) =>
  mode !== 'abandon' && 'state' in answer && answer.state.dirty;

// What a merge brings into the base. `unpushed` counts against the upstream once the branch is
// pushed (and then often reads 0), so it stands in for the listed commits only without one.
function commitsToMerge(state: GitState, listed: number | null | undefined): number {
  if (listed !== null && listed !== undefined) return listed;
  return state.has_upstream ? 0 : state.unpushed;
}

export function finishStatus(answer: GitStateAnswer, mode: FinishMode): StatusLine {
  if ('error' in answer) return unchecked(answer.error);
  const { dirty, unpushed, has_upstream } = answer.state;
  if (mode === 'pr') return { lead: '', text: `Clean · ${commitCount(unpushed)} to push`, tone: 'green' };
  if (mode === 'merge')
    return { lead: '', text: `Clean · ${commitCount(commitsToMerge(answer.state, answer.toMerge))} to merge`, tone: 'green' };
  const lost: string[] = [];
  if (dirty) lost.push('uncommitted changes');
  if (unpushed > 0) lost.push(`${commitCount(unpushed)} not on ${has_upstream ? 'the remote' : 'the base'}`);
  if (lost.length === 0) return { lead: '', text: 'Nothing to lose', tone: 'green' };
  return { lead: 'Lost: ', text: lost.join(' · '), tone: 'red' };
}

// What deleting a workspace removes: only what its project's profile made (a Herd link and a
// database copy for Laravel + Herd alone). An unknown project reads as the schema's default.
export function workspaceParts(profile: ProjectProfile | undefined): {
  removed: string;
  note: string;
  database: boolean;
} {
  if (profile === 'node' || profile === 'plain') return { removed: 'The worktree', note: '(worktree)', database: false };
  return {
    removed: 'The worktree, the Herd link and the database',
    note: '(worktree, database and site)',
    database: true,
  };
}

export function destroyStatus(answer: GitStateAnswer): StatusLine {
  if ('error' in answer) return unchecked(answer.error);
  if (answer.state.dirty) return { lead: '', text: '⚠ Uncommitted changes will be lost.', tone: 'amber' };
  return { lead: '', text: 'Clean, nothing will be lost', tone: 'green' };
}

export type ChangeList = 'staged' | 'unstaged';

// A path staged and changed again on disk can be ticked in each list.
export const selectionKey = (list: ChangeList, path: string) => `${list}:${path}`;

export function defaultSelection(changes: Changes): Set<string> {
  const list: ChangeList = changes.staged.length > 0 ? 'staged' : 'unstaged';
  return new Set(changes[list].map((e) => selectionKey(list, e.path)));
}

// Null commits everything; a ticked rename names its old path too, so the removal goes with it.
export function commitSelection(changes: Changes, ticked: ReadonlySet<string>): CommitSelection | null {
  const count = (['staged', 'unstaged'] as const).reduce(
    (n, list) => n + changes[list].filter((e) => ticked.has(selectionKey(list, e.path))).length,
    0,
  );
  if (count === changes.staged.length + changes.unstaged.length) return null;
  const paths = (list: ChangeList) =>
    changes[list]
      .filter((e) => ticked.has(selectionKey(list, e.path)))
      .flatMap((e) => (e.status === 'renamed' && e.old_path ? [e.old_path, e.path] : [e.path]));
  return { staged: paths('staged'), unstaged: paths('unstaged') };
}

type TickState = 'all' | 'some' | 'none';

export function listTicks(entries: DiffEntry[], list: ChangeList, ticked: ReadonlySet<string>): TickState {
  const n = entries.filter((e) => ticked.has(selectionKey(list, e.path))).length;
  if (n === 0) return 'none';
  return n === entries.length ? 'all' : 'some';
}

// The list header's click: tick the whole list unless it is all ticked, then clear it.
export function toggleList(entries: DiffEntry[], list: ChangeList, ticked: ReadonlySet<string>): Set<string> {
  const next = new Set(ticked);
  const all = listTicks(entries, list, ticked) === 'all';
  for (const e of entries) {
    const key = selectionKey(list, e.path);
    if (all) next.delete(key);
    else next.add(key);
  }
  return next;
}

// Paths with changes both staged and on disk.
export function partialPaths(changes: Changes): Set<string> {
  const staged = new Set(changes.staged.map((e) => e.path));
  return new Set(changes.unstaged.filter((e) => staged.has(e.path)).map((e) => e.path));
}

export function tickedTotals(changes: Changes, ticked: ReadonlySet<string>): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const list of ['staged', 'unstaged'] as const)
    for (const e of changes[list])
      if (ticked.has(selectionKey(list, e.path))) {
        additions += e.additions;
        deletions += e.deletions;
      }
  return { additions, deletions };
}
