/*
 * Turns one JSON text into a CommandMessage, or into an error that is either a full sentence or
 * empty. The strict parse comes first, and only its failure leads to a second look for a badly
 * encoded text, which bad_text() words from the mended document and the fault's path.
 */
#include "shell/message.hpp"

#include "strict.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace shell {

namespace {

// A message refused for a text in it that is not valid UTF-8 names that text: the message is
// otherwise a command, and the page's text is what to look at.
std::string bad_text(const strict::TextFault& fault) {
    const auto& mended = fault.mended;
    auto cmd = mended.is_object() ? mended.find("cmd") : mended.end();
    // The path must go below "args": ["args", "a", "b"] is reported as `a.b`, while ["args"] alone
    // gets the general wording further down.
    bool in_args = fault.path.size() >= 2 && fault.path[0] == "args" && !fault.member_name;
    if (in_args && cmd != mended.end() && cmd->is_string()) {
        auto key = fmt::format("{}", fmt::join(fault.path.begin() + 1, fault.path.end(), "."));
        return fmt::format("invalid args `{}` for command `{}`: the text is not valid UTF-8 ({})", key,
                           cmd->get<std::string>(), fault.what);
    }
    auto at = fmt::format("{}", fmt::join(fault.path, "."));
    if (fault.member_name)
        return fmt::format("a member name {}in the command is not valid UTF-8 ({})",
                           at.empty() ? "" : fmt::format("of `{}` ", at), fault.what);
    return fmt::format("the text of `{}` in the command is not valid UTF-8 ({})", at, fault.what);
}

} // namespace

std::expected<CommandMessage, std::string> read_command_message(std::string_view text) {
    auto msg = strict::parse(text);
    if (!msg) {
        auto fault = strict::text_fault(text);
        if (fault && fault->mended.is_object())
            return std::unexpected(bad_text(*fault));
        return std::unexpected(std::string());
    }
    if (!msg->is_object())
        return std::unexpected(std::string());
    auto cmd = msg->find("cmd");
    if (cmd == msg->end() || !cmd->is_string())
        return std::unexpected(std::string());
    CommandMessage out;
    out.cmd = cmd->get<std::string>();
    // A null or absent "args" leaves the default {}; other types pass through unchecked.
    if (auto args = msg->find("args"); args != msg->end() && !args->is_null())
        out.args = std::move(*args);
    // An id of any JSON type is accepted and kept as it is.
    if (auto id = msg->find("id"); id != msg->end())
        out.id = std::move(*id);
    return out;
}

} // namespace shell
