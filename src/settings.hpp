#pragma once
// The key/value settings table and its commands.

#include "db.hpp"
#include "ws.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace settings {

inline constexpr std::string_view kSchemaVersionKey = "schema_version";

// The stored text, or nothing when unset or unreadable. The caller holds the Db lock.
std::optional<std::string> read_setting(db::Conn& c, std::string_view key);
// Inserts the pair or replaces the value. The caller holds the Db lock.
db::Result<void> upsert(db::Conn& c, std::string_view key, std::string_view value);
// A flag that is on unless its value is exactly "0" (unset is on).
bool on_unless_zero(const std::optional<std::string>& value);
// A flag that is on only when its value is exactly "1".
bool on_only_if_one(const std::optional<std::string>& value);

// Every setting but schema_version.
std::expected<std::map<std::string, std::string>, ws::AppError> get_all(db::Db& db);
// Stores one value, then runs the key's reaction (keep-awake, badge, theme, crash reports).
std::expected<void, ws::AppError> set(shell::App& app, const std::string& key, const std::string& value);
// Sets the window theme from `app_theme`.
void apply_app_theme(shell::App& app);

} // namespace settings
