/*
 * Builds per-user paths from environment variables, read anew on each call, and shortens or
 * expands the home folder in a path. An unknown home folder travels up as an error through
 * xdg_dir, support_dir and socket_path, whereas tilde and expand_tilde then return their input
 * unchanged. Only adopt_legacy_support_dir changes the file system.
 */
#include "paths.hpp"

#include "app.hpp"
#include "build_config.hpp"
#include "text.hpp"
#include "try.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace paths {

namespace {

// A relative or empty value counts as unset. HOME is read only for the fallback, so an absolute
// value works without it.
std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/')
        return fs::path(v);
    auto home = home_dir();
    if (!home)
        return home;
    return *home / fallback;
}

} // namespace

std::expected<fs::path, std::string> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::unexpected(std::string("unknown path"));
    return fs::path(home);
}

std::expected<fs::path, std::string> app_support_root() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<fs::path, std::string> support_dir() {
    auto root = app_support_root();
    if (!root)
        return root;
    return *root / kSupportName;
}

std::expected<fs::path, std::string> support_dir(app::App&) {
    return support_dir();
}

std::expected<fs::path, std::string> socket_path() {
    return TRY(support_dir()) / kSocketName;
}

std::expected<fs::path, std::string> log_dir() {
    auto root = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!root)
        return root;
    return *root / build::kBundleIdentifier;
}

std::expected<void, std::string> adopt_legacy_support_dir(app::App&) {
    auto root = TRY(app_support_root());
    auto target = root / kSupportName;
    auto legacy = root / kLegacySupportName;
    std::error_code ec;
    // Anything already at the target ends the adoption, so existing data is not replaced. It must
    // therefore run before the support folder is created, or the legacy folder stays behind.
    if (fs::exists(target, ec))
        return {};
    if (!fs::is_directory(legacy, ec))
        return {};
    fs::rename(legacy, target, ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot move {} to {}: {}", legacy.string(), target.string(), ec.message()));
    return {};
}

std::string bundled_tool(app::App& app, const std::string& name) {
    auto dir = app.resource_dir();
    if (!dir)
        return name;
    auto candidate = *dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
        return name;
    return text::lossy_utf8(candidate.string());
}

std::string tilde(const fs::path& path) {
    auto home = home_dir();
    auto s = path.string();
    if (!home)
        return s;
    auto h = home->string();
    // HOME=/home/u/ must still match /home/u/x; the size check keeps a home of "/" from becoming
    // empty.
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    if (s == h)
        return "~";
    // Requiring a slash after the prefix leaves /home/user2 whole when home is /home/user.
    if (s.size() > h.size() && s.compare(0, h.size(), h) == 0 && s[h.size()] == '/')
        return "~" + s.substr(h.size());
    return s;
}

fs::path expand_tilde(const std::string& path) {
    // Forms such as ~bob/x are not expanded.
    if (path != "~" && path.rfind("~/", 0) != 0)
        return path;
    auto home = home_dir();
    if (!home)
        return path;
    return path == "~" ? *home : *home / path.substr(2);
}

} // namespace paths
