#include "settings.hpp"

#include "attention.hpp"
#include "keep_awake.hpp"
#include "shell/app.hpp"
#include "telemetry.hpp"

#include <fmt/format.h>

namespace settings {

std::optional<std::string> read_setting(db::Conn& c, std::string_view key) {
    std::optional<std::string> value;
    auto r = c.each("SELECT value FROM settings WHERE key = ?1", {key}, [&](const db::Row& row) {
        if (!value)
            value = row.opt_text(0);
    });
    if (!r)
        return std::nullopt;
    return value;
}

db::Result<void> upsert(db::Conn& c, std::string_view key, std::string_view value) {
    auto r = c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       {key, value});
    if (!r)
        return std::unexpected(r.error());
    return {};
}

bool on_unless_zero(const std::optional<std::string>& value) {
    return !value || *value != "0";
}
bool on_only_if_one(const std::optional<std::string>& value) {
    return value && *value == "1";
}

std::expected<std::map<std::string, std::string>, ws::AppError> get_all(db::Db& db) {
    std::map<std::string, std::string> out;
    auto conn = db.lock();
    auto r = conn->each("SELECT key, value FROM settings WHERE key != ?1", {kSchemaVersionKey},
                        [&](const db::Row& row) { out.emplace(row.text(0), row.text(1)); });
    if (!r)
        return std::unexpected(ws::AppError::from(r.error()));
    return out;
}

std::expected<void, ws::AppError> set(shell::App& app, const std::string& key, const std::string& value) {
    if (key.empty() || key == kSchemaVersionKey)
        return std::unexpected(ws::AppError::invalid(fmt::format("reserved setting `{}`", key)));
    {
        auto conn = app.state<db::Db>().lock();
        if (auto r = upsert(*conn, key, value); !r)
            return std::unexpected(ws::AppError::from(r.error()));
    }
    if (key == "keep_awake" || key == "keep_awake_ac_only")
        keep_awake::run(app, keep_awake::Grace::None);
    else if (key == "dock_badge" || key == "notify_level")
        attention::sync_badge(app);
    else if (key == "app_theme")
        apply_app_theme(app);
    else if (key == "crash_reports")
        telemetry::apply(app);
    return {};
}

void apply_app_theme(shell::App& app) {
    std::optional<std::string> theme;
    {
        auto conn = app.state<db::Db>().lock();
        theme = read_setting(*conn, "app_theme");
    }
    if (theme == "dark")
        app.set_theme(shell::Theme::Dark);
    else if (theme == "light")
        app.set_theme(shell::Theme::Light);
    else
        app.set_theme(shell::Theme::System);
}

} // namespace settings
