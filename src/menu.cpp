#include "menu.hpp"

namespace menu {

std::expected<void, std::string> install(shell::App&) {
    return {};
}

} // namespace menu
