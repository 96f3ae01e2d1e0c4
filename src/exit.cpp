/*
 * Records the quit as confirmed first, then restarts the app or exits with 0.
 */
#include "exit.hpp"

#include "app.hpp"

namespace actions {

void app_quit(shell::App& app, bool restart) {
    app.state<shell::QuitState>().confirmed.store(true, std::memory_order_release);
    if (restart)
        app.restart();
    else
        app.exit(0);
}

} // namespace actions
