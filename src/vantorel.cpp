#include "vantorel.hpp"

namespace vantorel {

bool handle_deep_link(shell::App&, const std::string&) {
    return false;
}

} // namespace vantorel
