// One reload of a workspace overview: the git state, the three change queries and the
// conversations start together, and each answer is handed over only while the reload is current.

import {
  agent_sessions_list,
  diff_commits,
  diff_count,
  workspace_git_state,
  type AgentSession,
  type CommitEntry,
  type GitState,
  type Workspace,
} from '../bridge';
import { comparesWithBase, gitStateBase, type OverviewChanges } from '../lib/overview';
import { errorToast } from '../stores/toasts';

export interface OverviewData {
  git: GitState | null;
  changes: OverviewChanges | null;
  conversations: AgentSession[] | null;
  loadingConversations: boolean;
}

export const emptyOverview: OverviewData = {
  git: null,
  changes: null,
  conversations: null,
  loadingConversations: false,
};

const listFailed = errorToast('Cannot list the conversations');

type Target = Pick<Workspace, 'path' | 'base' | 'branch' | 'is_main'>;

// `current` turns false once the next reload has started or the overview has gone; answers
// after that, failures included, are dropped.
export function loadOverview(workspace: Target, apply: (patch: Partial<OverviewData>) => void, current: () => boolean): void {
  const keep = (patch: Partial<OverviewData>) => {
    if (current()) apply(patch);
  };
  const { path } = workspace;

  workspace_git_state(path, gitStateBase(workspace)).then(
    (git) => keep({ git }),
    () => {},
  );

  const compared = comparesWithBase(workspace) ? workspace.base : null;
  const commits: Promise<CommitEntry[]> = compared ? diff_commits(path, compared).catch(() => []) : Promise.resolve([]);
  const changedFiles = compared
    ? diff_count(path, { kind: 'base', base: compared }).catch(() => 0)
    : Promise.resolve(0);
  const uncommittedFiles = diff_count(path, { kind: 'head' }).catch(() => 0);
  void Promise.all([commits, changedFiles, uncommittedFiles]).then(([c, changed, uncommitted]) =>
    keep({ changes: { commits: c, changedFiles: changed, uncommittedFiles: uncommitted } }),
  );

  apply({ loadingConversations: true });
  agent_sessions_list(path).then(
    (conversations) => keep({ conversations, loadingConversations: false }),
    (error: unknown) => {
      if (!current()) return;
      apply({ conversations: [], loadingConversations: false });
      listFailed(error);
    },
  );
}
