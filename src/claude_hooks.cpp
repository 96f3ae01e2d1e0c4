#include "claude_hooks.hpp"

namespace claude_hooks {

void sync_at_startup(shell::App&) {}

} // namespace claude_hooks
