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

namespace {

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

// A list's items stand on lines of their own (a newline is only white space to JSON, and never
// inside a value's text), so that the page can parse a long list a few lines at a time.
std::string answer_text(const Outcome& outcome) {
    if (!outcome.text.empty())
        return outcome.text;
    std::string text = fmt::format(R"({{"ok":{},"value":)", outcome.ok);
    if (!outcome.value.is_array() || outcome.value.empty()) {
        text += json_text(outcome.value);
    } else {
        const char* before = "[\n";
        for (const auto& item : outcome.value) {
            text += before;
            text += json_text(item);
            before = ",\n";
        }
        text += "\n]";
    }
    text += '}';
    return text;
}

void render(Outcome& outcome) {
    outcome.text = answer_text(outcome);
    outcome.value = nullptr;
}

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

} // namespace command
