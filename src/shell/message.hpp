#pragma once
// A command message as the page posts it and the headless driver writes it: {"cmd", "args"?, "id"?}.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct CommandMessage {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object(); // {} when absent or null
    nlohmann::json id;                              // null when absent
};

// The message in `text`: nothing unless it is JSON within strict::parse's limits, an object, with a
// string `cmd`. The values are moved out of the parsed document, never copied (a copy recurses once
// per level of nesting).
std::optional<CommandMessage> read_command_message(std::string_view text);

} // namespace shell
