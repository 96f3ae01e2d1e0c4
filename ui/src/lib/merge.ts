// Texts about a merge in progress: the one-line summary and the first prompt of the agent
// asked to resolve its conflicts.

import type { MergeState } from '../bridge';
import { bytesWritten } from './nameBytes';

export function mergeSummary(merge: MergeState): string {
  const n = merge.conflicted.length;
  const rest = n === 0 ? 'no conflict left' : `${n} conflicted file${n > 1 ? 's' : ''}`;
  return `merging ${merge.source} into ${merge.target} · ${rest}`;
}

export function mergeConflictPrompt(merge: MergeState): string {
  return [
    `A merge of branch \`${merge.source}\` into \`${merge.target}\` is in progress in this checkout and stopped on conflicts.`,
    '',
    'Conflicted files:',
    ...merge.conflicted.map((p) => `- ${bytesWritten(p)}`),
    '',
    'Resolve every conflict so that the intent of both sides is preserved: read the conflict markers, look at the history of both branches (`git log`, `git diff`) when the intent is unclear, and keep the changes of both sides unless they are mutually exclusive. Then remove the markers and stage each resolved file with `git add`.',
    '',
    'Do not run `git commit`, `git merge --continue` or `git merge --abort`: the merge is concluded from Vantorel Tavrick once every file is resolved. Report what you kept from each side when you are done.',
  ].join('\n');
}
