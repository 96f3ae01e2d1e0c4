#include "claude_hooks.hpp"

#include "app.hpp"
#include "claude_hooks_settings.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "settings.hpp"
#include "try.hpp"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace claude_hooks {

using Json = nlohmann::ordered_json;
using error::AppError;

namespace {

error::Result<void> write_settings(const fs::path& file, const Json& settings) {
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
    if (auto w = files::replace_file(file, bytes, files::kUserFile); !w)
        return failed(w.error());
    return {};
}

bool setting_on(app::App& app) {
    auto conn = app.state<db::Db>().lock();
    return settings::on_unless_zero(settings::read_setting(*conn, kSettingKey));
}

} // namespace

error::Result<fs::path> settings_path() {
    auto home = paths::home_dir();
    if (!home)
        return std::unexpected(AppError::invalid("HOME is not set"));
    return *home / ".claude" / "settings.json";
}

error::Result<Json> read_settings(const fs::path& file) {
    if (!files::info(file))
        return Json::object();
    auto text = files::read_all(file);
    if (!text)
        return std::unexpected(AppError::invalid(fmt::format("{}: {}", file.string(), text.error().message)));
    return claude_hooks_settings::parse_settings(*text, file);
}

error::Result<WorktreeHooksStatus> status(std::string_view ws_path, bool enabled) {
    auto file = TRY(settings_path());
    auto settings = TRY(read_settings(file));
    return WorktreeHooksStatus{enabled, claude_hooks_settings::installed(settings, ws_path),
                               claude_hooks_settings::hook_command(ws_path, "create"), file.string()};
}

error::Result<WorktreeHooksStatus> sync(std::string_view ws_path, bool enabled) {
    auto file = settings_path();
    if (!file)
        return std::unexpected(file.error());
    auto read = TRY(read_settings(*file));
    auto updated = claude_hooks_settings::synchronised(read, ws_path, enabled);
    // Equal as values, whatever the key order: an unchanged file is not rewritten.
    if (nlohmann::json(updated) != nlohmann::json(read))
        TRY(write_settings(*file, updated));
    return WorktreeHooksStatus{enabled, claude_hooks_settings::installed(updated, ws_path),
                               claude_hooks_settings::hook_command(ws_path, "create"), file->string()};
}

void sync_at_startup(app::App& app) {
    if (!setting_on(app))
        return;
    if (auto s = sync(paths::bundled_tool(app, "ws"), true); !s)
        logging::logger("claude_hooks")
            ->warn("claude worktree hooks not installed: {}", s.error().log_form());
}

error::Result<WorktreeHooksStatus> worktree_hooks_status(app::App& app) {
    return status(paths::bundled_tool(app, "ws"), setting_on(app));
}

namespace {

error::Result<void> store_switch(app::App& app, bool enabled) {
    auto conn = app.state<db::Db>().lock();
    if (auto r = settings::upsert(*conn, kSettingKey, enabled ? "1" : "0"); !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

} // namespace

// The switch is on whenever the file may still need work: off is stored only once the entries
// are out, on before they go in. A failure or a kill between the two steps thus leaves the switch
// on, and the next start's install completes what was begun; the switch never says off while
// Claude Code still runs our hooks.
error::Result<WorktreeHooksStatus> worktree_hooks_set(app::App& app, bool enabled) {
    auto ws = paths::bundled_tool(app, "ws");
    if (enabled) {
        TRY(store_switch(app, true));
        return sync(ws, true);
    }
    auto removed = TRY(sync(ws, false));
    TRY(store_switch(app, false));
    return removed;
}

} // namespace claude_hooks
