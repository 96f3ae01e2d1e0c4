#include "command.hpp"

#include <fmt/format.h>

namespace command::detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

} // namespace command::detail

namespace command {

Command in_lane(Command c, std::string lane, std::size_t at_once) {
    c.lane = std::move(lane);
    c.at_once = at_once;
    return c;
}

Command shared(Command c) {
    c.shared = true;
    return c;
}

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

} // namespace command
