#pragma once
// The native menu bar.

#include <expected>
#include <string>

namespace shell {
class App;
}

namespace menu {

// Builds and sets the menu bar with the handling of its items.
std::expected<void, std::string> install(shell::App& app);

} // namespace menu
