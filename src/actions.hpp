#pragma once
// Actions that span subsystems: the confirmed quit.

#include <atomic>

namespace shell {
class App;
}

namespace actions {

// True once the page has confirmed the quit; never false again within a run.
struct QuitState {
    std::atomic<bool> confirmed{false};
};

// Confirms the quit and asks the shell to exit with code 0, or to restart.
void app_quit(shell::App& app, bool restart);

} // namespace actions
