// The git workbench's reads of a worktree: its commits since a base, its changed files in a
// scope and one file's diff, and the watch that tells when they may have changed. What a diff
// view shows stays with the view: two tabs on one worktree may compare different scopes.

import {
  diff_commits,
  diff_file,
  diff_list,
  diff_unwatch,
  diff_watch,
  holdSubscription,
  onDiffChanged,
  type DiffEntry,
  type DiffScope,
} from '../bridge';

export const loadCommits = (path: string, base: string) => diff_commits(path, base);
export const loadChangedFiles = (path: string, scope: DiffScope) => diff_list(path, scope);
export const loadFileDiff = (path: string, scope: DiffScope, entry: DiffEntry, force: boolean) =>
  diff_file(path, scope, entry.path, entry.old_path, force);

// Calls `changed` whenever the core sees the worktree change; the returned function stops.
export function watchChanges(path: string, changed: () => void): () => void {
  void diff_watch(path).catch(() => {});
  const release = holdSubscription(
    onDiffChanged((event) => {
      if (event.path === path) changed();
    }),
  );
  return () => {
    release();
    void diff_unwatch(path).catch(() => {});
  };
}
