#include "claude_hooks.hpp"

#include "db.hpp"
#include "paths.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "telemetry.hpp"
#include "text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace claude_hooks {

using Json = nlohmann::ordered_json;
using ws::AppError;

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

std::expected<std::string, std::string> read_all(const fs::path& file) {
    auto text = paths::read_all(file);
    if (!text)
        return std::unexpected(std::move(text.error().message));
    return std::move(*text);
}

ws::Result<void> write_settings(const fs::path& file, const Json& settings) {
    auto failed = [&](const std::string& why) {
        return std::unexpected(AppError::invalid(fmt::format("{}: {}", file.string(), why)));
    };
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return failed(ec.message());
    std::string bytes;
    try {
        bytes = settings.dump(2) + "\n";
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    if (auto w = paths::write_atomically(file, bytes); !w)
        return failed(w.error());
    return {};
}

bool setting_on(shell::App& app) {
    auto conn = app.state<db::Db>().lock();
    return settings::on_unless_zero(settings::read_setting(*conn, kSettingKey));
}

} // namespace

void to_json(Json& j, const WorktreeHooksStatus& s) {
    j = Json::object();
    j["enabled"] = s.enabled;
    j["installed"] = s.installed;
    j["command"] = s.command;
    j["file"] = s.file;
}

ws::Result<fs::path> settings_path() {
    auto home = paths::home_dir();
    if (!home)
        return std::unexpected(AppError::invalid("HOME is not set"));
    return *home / ".claude" / "settings.json";
}

ws::Result<Json> read_settings(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return Json::object();
    auto text = read_all(file);
    if (!text)
        return std::unexpected(AppError::invalid(fmt::format("{}: {}", file.string(), text.error())));
    if (text::valid_prefix(*text) != text->size())
        return std::unexpected(
            AppError::invalid(fmt::format("{}: stream did not contain valid UTF-8", file.string())));
    if (text::trim_space(*text).empty())
        return Json::object();
    try {
        return Json::parse(*text);
    } catch (const Json::exception& e) {
        return std::unexpected(
            AppError::invalid(fmt::format("{} is not valid JSON: {}", file.string(), e.what())));
    }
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

ws::Result<WorktreeHooksStatus> status(std::string_view ws_path, bool enabled) {
    auto file = settings_path();
    if (!file)
        return std::unexpected(file.error());
    auto settings = read_settings(*file);
    if (!settings)
        return std::unexpected(settings.error());
    return WorktreeHooksStatus{enabled, installed(*settings, ws_path), hook_command(ws_path, "create"),
                               file->string()};
}

ws::Result<WorktreeHooksStatus> sync(std::string_view ws_path, bool enabled) {
    auto file = settings_path();
    if (!file)
        return std::unexpected(file.error());
    auto read = read_settings(*file);
    if (!read)
        return std::unexpected(read.error());
    auto updated = synchronised(*read, ws_path, enabled);
    // Equal as values, whatever the key order: an unchanged file is not rewritten.
    if (nlohmann::json(updated) != nlohmann::json(*read))
        if (auto w = write_settings(*file, updated); !w)
            return std::unexpected(w.error());
    return WorktreeHooksStatus{enabled, installed(updated, ws_path), hook_command(ws_path, "create"),
                               file->string()};
}

void sync_at_startup(shell::App& app) {
    if (!setting_on(app))
        return;
    if (auto s = sync(paths::bundled_tool(app, "ws"), true); !s)
        telemetry::logger("claude_hooks")
            ->warn("claude worktree hooks not installed: {}", s.error().log_form());
}

ws::Result<WorktreeHooksStatus> worktree_hooks_status(shell::App& app) {
    return status(paths::bundled_tool(app, "ws"), setting_on(app));
}

ws::Result<WorktreeHooksStatus> worktree_hooks_set(shell::App& app, bool enabled) {
    {
        auto conn = app.state<db::Db>().lock();
        if (auto r = settings::upsert(*conn, kSettingKey, enabled ? "1" : "0"); !r)
            return std::unexpected(AppError::from(r.error()));
    }
    return sync(paths::bundled_tool(app, "ws"), enabled);
}

} // namespace claude_hooks
