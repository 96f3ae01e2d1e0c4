#pragma once
// Claude Code worktree hooks.

namespace shell {
class App;
}

namespace claude_hooks {

// Brings the worktree hooks in line with the setting; failures are only logged.
void sync_at_startup(shell::App& app);

} // namespace claude_hooks
