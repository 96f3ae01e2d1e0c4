/*
 * Marks the quit confirmed before it asks the app to restart or exit.
 */
#include "quit.hpp"

#include "app.hpp"

namespace quit {

void app_quit(app::App& app, bool restart) {
    app.state<quit::QuitState>().confirmed.store(true, std::memory_order_release);
    if (restart)
        app.restart();
    else
        app.exit(0);
}

} // namespace quit
