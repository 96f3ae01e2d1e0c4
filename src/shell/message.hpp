#pragma once
// A command message as the page posts it and the headless driver writes it: {"cmd", "args"?, "id"?}.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

struct CommandMessage {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object(); // {} when absent or null
    nlohmann::json id;                              // null when absent
};

// The message in `text`: none unless it is JSON within strict::parse's limits, an object, with a
// string `cmd`. The values are moved out of the parsed document, never copied (a copy recurses once
// per level of nesting). The error names a text in the message that is not valid UTF-8
// ("invalid args `data` for command `pty_write`: the text is not valid UTF-8 (…)"); it is empty for
// any other fault, which the caller words.
std::expected<CommandMessage, std::string> read_command_message(std::string_view text);

} // namespace shell
