#pragma once
// The exit protocol's state and its last step: the page's confirmed quit, then the exit or restart.

#include <atomic>

namespace app {
class App;
}

namespace quit {

// True once the page has confirmed the quit; never false again within a run. After it the
// terminals' output is saved off the main thread (saving), and the exit proceeds once it is on
// disk (saved).
struct QuitState {
    std::atomic<bool> confirmed{false};
    std::atomic<bool> saving{false};
    std::atomic<bool> saved{false};
    std::atomic<bool> restarting{false}; // what the save, once started, ends in
};

// Confirms the quit and asks the shell to exit with code 0, or to restart.
void app_quit(app::App& app, bool restart);

} // namespace quit
