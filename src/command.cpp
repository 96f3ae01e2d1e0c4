#include "command.hpp"

#include <fmt/format.h>

namespace command::detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

} // namespace command::detail

namespace command {

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

} // namespace command
