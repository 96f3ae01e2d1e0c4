#pragma once
// Change lists and file diffs of a worktree.

namespace diff {

// The active worktree watchers by watched path.
struct DiffWatchers {};

} // namespace diff
