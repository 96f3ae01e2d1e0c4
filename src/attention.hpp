#pragma once
// Attention items, workspace status and the dock badge.

namespace shell {
class App;
}

namespace attention {

// Recomputes the dock badge from the open items and the settings.
void sync_badge(shell::App& app);

} // namespace attention
