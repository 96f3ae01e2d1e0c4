#include "shell/message.hpp"

#include "strict.hpp"

namespace shell {

std::optional<CommandMessage> read_command_message(std::string_view text) {
    auto msg = strict::parse(text);
    if (!msg || !msg->is_object())
        return std::nullopt;
    auto cmd = msg->find("cmd");
    if (cmd == msg->end() || !cmd->is_string())
        return std::nullopt;
    CommandMessage out;
    out.cmd = cmd->get<std::string>();
    if (auto args = msg->find("args"); args != msg->end() && !args->is_null())
        out.args = std::move(*args);
    if (auto id = msg->find("id"); id != msg->end())
        out.id = std::move(*id);
    return out;
}

} // namespace shell
