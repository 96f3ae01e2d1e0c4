#pragma once
// Merge state of a worktree.

namespace merge {

// The active git-folder watchers by worktree path.
struct MergeWatchers {};

} // namespace merge
