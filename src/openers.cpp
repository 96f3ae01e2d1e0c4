/*
 * Finds desktop applications that can open a path, keeps the chosen ones in the settings, and
 * hands paths, clipboard text and the licence list to the desktop through the app object. An
 * opener pairs a display name with the path of a .desktop file. valid_opener_path checks that path
 * when the stored list is read, when a list is saved and right before an application is started.
 * Without a stored list, openers_list answers defaults found by probing the application folders
 * for known desktop-file ids.
 */
#include "openers.hpp"

#include "app.hpp"
#include "blocking.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "text.hpp"
#include "try.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <span>

namespace fs = std::filesystem;

namespace openers {

namespace {

inline constexpr std::string_view kOpenersKey = "openers";

// A listed application and the desktop-file ids it is installed under (distribution packages,
// vendor packages, snaps and flatpaks name their entries differently).
struct KnownApp {
    // The views point into string literals, which last as long as the program; names built at run
    // time would dangle here.
    std::string_view name;
    std::vector<std::string_view> ids;
};

// The order is a ranking: default_openers takes the first editor installed, and suggested_openers
// lists the installed ones in this order.
const std::vector<KnownApp>& editors() {
    static const std::vector<KnownApp> list = {
        {"PhpStorm",
         {"jetbrains-phpstorm.desktop", "phpstorm.desktop", "phpstorm_phpstorm.desktop",
          "com.jetbrains.PhpStorm.desktop"}},
        {"Visual Studio Code", {"code.desktop", "code_code.desktop", "com.visualstudio.code.desktop"}},
        {"Cursor", {"cursor.desktop", "cursor_cursor.desktop", "co.anysphere.cursor.desktop"}},
        {"Zed", {"dev.zed.Zed.desktop", "zed.desktop"}},
        {"Sublime Text", {"sublime_text.desktop", "com.sublimetext.three.desktop"}},
    };
    return list;
}

// A list apart from the editors, so that default_openers can take one entry from each.
const std::vector<KnownApp>& git_clients() {
    static const std::vector<KnownApp> list = {
        {"GitKraken", {"gitkraken.desktop", "gitkraken_gitkraken.desktop", "com.axosoft.GitKraken.desktop"}},
        {"Fork", {"fork.desktop"}},
        {"Sourcetree", {"sourcetree.desktop"}},
        {"Tower", {"tower.desktop"}},
    };
    return list;
}

std::mutex g_dirs_mutex; // guards g_system_dir
fs::path g_system_dir = "/usr/share/applications";

// Folders are the outer loop, so each id is tried in the system folder before the user's. A system
// "code_code.desktop" therefore wins over a "code.desktop" in the home folder, although its id
// comes later.
std::optional<Opener> find_app(const KnownApp& app) {
    for (const auto& dir : application_dirs()) {
        for (auto id : app.ids) {
            auto candidate = dir / id;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec))
                return Opener{std::string(app.name), candidate.string()};
        }
    }
    return std::nullopt;
}

// With first_only the result holds at most one entry. An application that isn't installed is
// passed over, so the first one found needn't be the first one listed.
std::vector<Opener> installed(const std::vector<KnownApp>& list, bool first_only) {
    std::vector<Opener> out;
    for (const auto& app : list) {
        if (auto o = find_app(app)) {
            out.push_back(std::move(*o));
            if (first_only)
                break;
        }
    }
    return out;
}

// Taken by value, so openers_list can move its list in while openers_set leaves the caller's list
// untouched. The order of the remaining entries is kept.
std::vector<Opener> only_valid(std::vector<Opener> openers) {
    std::erase_if(openers, [](const Opener& o) { return !valid_opener_path(o.path); });
    return openers;
}

// The value of `Name=` in the [Desktop Entry] group, when the file has one.
std::optional<std::string> desktop_entry_name(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    bool in_entry = false;
    std::optional<std::string> found;
    // The callback answers whether to read on. It stops at the first non-empty name, so later
    // groups and repeated keys have no effect.
    text::lossy_lines(in, [&](std::string&& line) {
        auto l = text::trim(line);
        if (l.starts_with('[')) {
            // Other groups, such as "[Desktop Action new-window]", carry Name keys of their own;
            // each group header therefore switches the flag on or off.
            in_entry = l == "[Desktop Entry]";
            return true;
        }
        if (!in_entry || !l.starts_with("Name"))
            return true;
        // Blanks aside, "=" must follow directly: "Name = Zed" leaves "= Zed" and gives "Zed",
        // while the translated "Name[de]=Zed" leaves "[de]=Zed" and is skipped.
        auto rest = text::trim(l.substr(4));
        if (!rest.starts_with('='))
            return true;
        auto value = std::string(text::trim(rest.substr(1)));
        if (!value.empty())
            found = std::move(value);
        return !found;
    });
    return found;
}

} // namespace

std::expected<Opener, std::string> Opener::from_json(const nlohmann::json& j) {
    // An opener may come as an object with both fields or as an array in the order name, path. An
    // array of another length is an error, and TRY hands the first failed read to the caller.
    if (j.is_array()) {
        if (j.size() != 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct Opener with 2 elements", j.size()));
        auto name = TRY(strict::read<std::string>(j[0]));
        auto path = TRY(strict::read<std::string>(j[1]));
        return Opener{std::move(name), std::move(path)};
    }
    auto name = TRY(strict::field<std::string>(j, "name"));
    auto path = TRY(strict::field<std::string>(j, "path"));
    return Opener{std::move(name), std::move(path)};
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    {
        // The lock covers only the copy of the path, so callers search the folders without holding
        // it.
        std::lock_guard lock(g_dirs_mutex);
        dirs.push_back(g_system_dir);
    }
    if (const char* home = std::getenv("HOME"))
        dirs.push_back(fs::path(home) / ".local/share/applications");
    return dirs;
}

void set_system_applications_dir(fs::path dir) {
    std::lock_guard lock(g_dirs_mutex);
    g_system_dir = std::move(dir);
}

bool valid_opener_path(const fs::path& path) {
    // The text is checked before the disk is touched. std::filesystem sees no extension in
    // "/x/.desktop", so a name that is nothing but the suffix fails, while "dev.zed.Zed.desktop"
    // passes, as only its last suffix counts.
    if (!path.is_absolute() || path.extension() != ".desktop" || path.stem().empty())
        return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string opener_name(const fs::path& path) {
    if (auto name = desktop_entry_name(path))
        return *name;
    // A trailing slash leaves the file name empty, so "/a/b.desktop/" falls back to its parent's
    // last part and ends as "b". "App" remains for paths without any name, such as "/".
    auto file = path.has_filename() ? path.filename() : path.parent_path().filename();
    if (file.empty())
        return "App";
    // Only ".desktop" is cut off; a name like "tool.v2" keeps its ending.
    auto stem = file.extension() == ".desktop" ? file.stem() : file;
    return text::lossy_utf8(stem.string());
}

// At most two entries, the editor before the git client; empty when none of the known applications
// is installed.
std::vector<Opener> default_openers() {
    auto out = installed(editors(), true);
    for (auto& o : installed(git_clients(), true))
        out.push_back(std::move(o));
    return out;
}

std::vector<Opener> suggested_openers() {
    auto out = installed(editors(), false);
    for (auto& o : installed(git_clients(), false))
        out.push_back(std::move(o));
    return out;
}

std::vector<Opener> openers_list(app::App& app) {
    std::optional<std::string> stored;
    {
        // The setting is copied out in a scope of its own, so the database lock is free again
        // before the disk is searched.
        auto conn = app.state<db::Db>().lock();
        stored = settings::read_setting(*conn, kOpenersKey);
    }
    // Only an unset list gets the defaults. A stored list that can't be parsed or has the wrong
    // shape gives an empty one, and a list saved empty stays empty.
    if (!stored)
        return default_openers();
    auto parsed = strict::parse(*stored, true);
    if (!parsed)
        return {};
    auto list = strict::read<std::vector<Opener>>(*parsed);
    if (!list)
        return {};
    // Applications removed since the list was saved drop out of the answer; the stored setting
    // itself isn't rewritten.
    return only_valid(std::move(*list));
}

std::expected<std::vector<Opener>, error::AppError> openers_set(app::App& app,
                                                                const std::vector<Opener>& openers) {
    auto kept = only_valid(openers);
    // The names that came in are replaced by those from the desktop files, so what is stored and
    // answered doesn't depend on the caller's wording.
    for (auto& o : kept)
        o.name = opener_name(o.path);
    TRY(settings::store_json(app, kOpenersKey, kept));
    return kept;
}

error::Result<void> open_in_app(app::App& app, const std::string& app_path, const std::string& path) {
    return blocking::run([&]() -> error::Result<void> {
        // The path comes from the caller and needn't be in the stored list, and a listed file may
        // have gone since, so it is checked again here.
        if (!valid_opener_path(app_path))
            return std::unexpected(
                error::AppError::invalid(fmt::format("`{}` is not an application bundle", app_path)));
        if (auto r = app.open_with_application(app_path, path); !r)
            return std::unexpected(
                error::AppError::invalid(fmt::format("{} could not open {}", opener_name(app_path), path)));
        return {};
    });
}

error::Result<void> copy_text(app::App& app, const std::string& text) {
    // The lambda borrows its arguments by reference, which holds because its result is what this
    // call returns.
    return blocking::run([&]() -> error::Result<void> {
        if (auto r = app.set_clipboard(text); !r)
            return std::unexpected(error::AppError::invalid(r.error()));
        return {};
    });
}

error::Result<void> open_third_party_licenses(app::App& app) {
    auto dir = app.resource_dir();
    std::error_code ec;
    // dir is tested first because it may hold no folder to join the file name to. A missing file
    // gets its own message, apart from a failure to open it.
    if (!dir || !std::filesystem::is_regular_file(*dir / kLicensesFile, ec))
        return std::unexpected(
            error::AppError::invalid("The list of third-party licences is missing from this build"));
    auto file = *dir / kLicensesFile;
    return blocking::run([&]() -> error::Result<void> {
        if (auto r = app.open_default(file); !r)
            return std::unexpected(error::AppError::invalid(fmt::format("cannot open {}", file.string())));
        return {};
    });
}

} // namespace openers
