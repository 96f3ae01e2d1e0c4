#include "claude_hooks_settings.hpp"

#include "strict.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace claude_hooks_settings {

using Json = nlohmann::ordered_json;
using error::AppError;

namespace {

struct Event {
    const char* name;
    const char* action;
};
constexpr std::array<Event, 2> kEvents{{{"WorktreeCreate", "create"}, {"WorktreeRemove", "remove"}}};

std::string_view trim_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == c)
        s.remove_suffix(1);
    return s;
}

// An entry written by us for the action, for any location of the tool, quoted or not.
bool own_entry(const Json& entry, std::string_view action) {
    if (!entry.is_object())
        return false;
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_string())
        return false;
    auto trimmed = text::trim_space(command->get_ref<const std::string&>());
    auto suffix = fmt::format(" hook {}", action);
    if (!std::string_view(trimmed).ends_with(suffix))
        return false;
    auto front = text::trim_space(std::string_view(trimmed).substr(0, trimmed.size() - suffix.size()));
    auto program = trim_char(trim_char(front, '\''), '"');
    return program == "ws" || program.ends_with("/ws");
}

Json entry_for(std::string_view ws_path, std::string_view action) {
    Json entry = Json::object();
    entry["type"] = "command";
    entry["command"] = hook_command(ws_path, action);
    Json group = Json::object();
    group["hooks"] = Json::array({std::move(entry)});
    return group;
}

// The event's groups without our entries for the action; emptied groups are dropped.
Json without_own(const Json* groups, std::string_view action) {
    Json out = Json::array();
    if (!groups || !groups->is_array())
        return out;
    for (const auto& group : *groups) {
        auto hooks = group.is_object() ? group.find("hooks") : group.end();
        if (!group.is_object() || hooks == group.end() || !hooks->is_array()) {
            out.push_back(group);
            continue;
        }
        Json kept = Json::array();
        for (const auto& entry : *hooks)
            if (!own_entry(entry, action))
                kept.push_back(entry);
        if (kept.empty())
            continue;
        Json shortened = group;
        shortened["hooks"] = std::move(kept);
        out.push_back(std::move(shortened));
    }
    return out;
}

} // namespace

error::Result<Json> parse_settings(std::string_view text, const std::filesystem::path& file) {
    if (text::valid_prefix(text) != text.size())
        return std::unexpected(
            AppError::invalid(fmt::format("{}: stream did not contain valid UTF-8", file.string())));
    if (text::trim_space(text).empty())
        return Json::object();
    // Strictly: a file nested too deep, or holding a NUL, is refused instead of crashing the core
    // or being taken for less than it holds.
    auto parsed = strict::parse_ordered(text);
    if (!parsed)
        return std::unexpected(
            AppError::invalid(fmt::format("{} is not valid JSON: {}", file.string(), parsed.error())));
    return std::move(*parsed);
}

// The settings with our entries brought in line. Removing a key keeps the order of the others,
// so the user's own keys stay where the user put them.
Json synchronised(Json settings, std::string_view ws_path, bool enabled) {
    if (!settings.is_object())
        settings = Json::object();
    auto& hooks = settings["hooks"];
    if (!hooks.is_object())
        hooks = Json::object();
    for (const auto& event : kEvents) {
        auto found = hooks.find(event.name);
        auto groups = without_own(found == hooks.end() ? nullptr : &*found, event.action);
        if (enabled)
            groups.push_back(entry_for(ws_path, event.action));
        if (groups.empty())
            hooks.erase(event.name);
        else
            hooks[event.name] = std::move(groups);
    }
    if (hooks.empty())
        settings.erase("hooks");
    return settings;
}

std::string hook_command(std::string_view ws_path, std::string_view action) {
    bool bare = std::all_of(ws_path.begin(), ws_path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '/' || c == '_';
    });
    // An empty path would leave a command without a program: quote it like any other odd path.
    auto program = bare && !ws_path.empty() ? std::string(ws_path) : text::shell_quote(ws_path);
    return fmt::format("{} hook {}", program, action);
}

bool installed(const Json& settings, std::string_view ws_path) {
    for (const auto& event : kEvents) {
        auto pointer = Json::json_pointer(fmt::format("/hooks/{}", event.name));
        if (!settings.contains(pointer))
            return false;
        const auto& groups = settings.at(pointer);
        if (!groups.is_array())
            return false;
        auto wanted = hook_command(ws_path, event.action);
        bool found = std::any_of(groups.begin(), groups.end(), [&](const Json& group) {
            auto hooks = group.is_object() ? group.find("hooks") : group.end();
            if (!group.is_object() || hooks == group.end() || !hooks->is_array())
                return false;
            return std::any_of(hooks->begin(), hooks->end(), [&](const Json& entry) {
                auto command = entry.is_object() ? entry.find("command") : entry.end();
                return entry.is_object() && command != entry.end() && command->is_string() &&
                       *command == wanted;
            });
        });
        if (!found)
            return false;
    }
    return true;
}

} // namespace claude_hooks_settings
