#pragma once
// The key/value settings table and its commands.

#include "app.hpp"
#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

inline constexpr std::string_view kSchemaVersionKey = "schema_version";

// Who hears that a setting was stored (its key): the modules above the store subscribe here, so
// that the store calls none of them by name. Told on the thread that stored the value.
struct Listeners : app::Listeners<std::string_view> {};

// The stored text, or nothing when unset or unreadable. The caller holds the Db lock.
std::optional<std::string> read_setting(db::Conn& c, std::string_view key);
// Inserts the pair or replaces the value. The caller holds the Db lock.
db::Result<void> upsert(db::Conn& c, std::string_view key, std::string_view value);
// Encodes `value` as JSON text and stores it under `key`; kind invalid with the encoder's message
// when it cannot be encoded. Takes the Db lock.
std::expected<void, error::AppError> store_json(app::App& app, std::string_view key,
                                                const nlohmann::json& value);
// A flag that is on unless its value is exactly "0" (unset is on).
bool on_unless_zero(const std::optional<std::string>& value);
// A flag that is on only when its value is exactly "1".
bool on_only_if_one(const std::optional<std::string>& value);

// Every setting but schema_version.
std::expected<std::map<std::string, std::string>, error::AppError> get_all(db::Db& db);
// Stores one value, then sets the theme when it is `app_theme` and tells the listeners.
std::expected<void, error::AppError> set(app::App& app, const std::string& key, const std::string& value);
// Sets the window theme from `app_theme`.
void apply_app_theme(app::App& app);

// Shell start-up files: the files every launcher sources before the user's command, stored in
// `shell_startup_files` as a JSON array, "~/" form under the home folder.

inline constexpr std::string_view kStartupFilesKey = "shell_startup_files";
// One entry as shown to the user.
struct StartupFile {
    std::string path; // as stored
    bool exists = false;
};
RECORD_JSON(StartupFile, path, exists)

// "~/rest" becomes $HOME/rest when HOME is set; anything else is returned unchanged.
std::filesystem::path expand_home(std::string_view path);
// Trims white space and writes a path inside the home folder (not the folder itself) as "~/rest".
std::string compact_home(std::string_view path);
// Compacts, keeps "~/" and absolute entries, drops repeats (the first wins), keeps the order.
std::vector<std::string> normalise_startup_files(const std::vector<std::string>& files);
// The stored list, or the default ("~/.zshrc" when it is a file) when never written. Db held.
std::vector<std::string> stored_startup_files(db::Conn& c);
StartupFile startup_file(const std::string& entry);
// The stored entries that exist as regular files, expanded, in order. Db held.
std::vector<std::filesystem::path> startup_file_paths(db::Conn& c);
std::vector<StartupFile> startup_files_list(app::App& app);
std::expected<std::vector<StartupFile>, error::AppError>
startup_files_set(app::App& app, const std::vector<std::string>& files);
std::vector<StartupFile> suggested_startup_files();

} // namespace settings
