#pragma once
// Where the per-user data lives, and how companion programs shipped beside the executable are found.
//
// Linux: the support folder is ${XDG_DATA_HOME:-~/.local/share}/Vantorel Tavrick; the log folder is
// ${XDG_STATE_HOME:-~/.local/state}/<bundle identifier>.

#include <expected>
#include <filesystem>
#include <string>

namespace app {
class App;
}

namespace paths {

inline constexpr const char* kSupportName = "Vantorel Tavrick";
inline constexpr const char* kLegacySupportName = "Kestrin";
// The local socket of the hook events and the stdio MCP servers, in the support folder.
inline constexpr const char* kSocketName = "kestrin.sock";

// The user's home folder, or an error "unknown path".
std::expected<std::filesystem::path, std::string> home_dir();
// The application-support folder (the parent of the support folder).
std::expected<std::filesystem::path, std::string> app_support_root();
// The support folder; not created here.
std::expected<std::filesystem::path, std::string> support_dir();
std::expected<std::filesystem::path, std::string> support_dir(app::App& app);
// The local socket's path in the support folder; not created here.
std::expected<std::filesystem::path, std::string> socket_path();
// The per-application log folder; not created here.
std::expected<std::filesystem::path, std::string> log_dir();
// Moves the legacy folder into place when the support folder does not exist.
std::expected<void, std::string> adopt_legacy_support_dir(app::App& app);
// The companion program's path in the resource folder, or its bare name.
std::string bundled_tool(app::App& app, const std::string& name);
// Replaces the home folder at the start of `path` by "~" (for display and reports).
std::string tilde(const std::filesystem::path& path);
// Expands a leading "~/" (or a lone "~") to the home folder.
std::filesystem::path expand_tilde(const std::string& path);
} // namespace paths
