#pragma once
// The native menu bar: built once at start, its own items sent to the page as the event `menu`.

#include "app.hpp"

#include <expected>
#include <string>
#include <vector>

namespace menu {

// The six menus (App, File, Edit, View, Window, Help) with the key table's accelerators.
std::vector<app::MenuItem> bar();
// Builds and sets the menu bar with its handler.
std::expected<void, std::string> install(app::App& app);
// The handler of an own item: `close-window` asks the window to close, every other id goes to
// the page as `menu`.
void handle(app::App& app, const std::string& id);

} // namespace menu
