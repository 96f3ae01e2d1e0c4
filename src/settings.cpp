/*
 * Reads and writes the settings table, applies the stored app theme, and keeps a list of shell
 * startup files as JSON under one key. A change through set is stored under the lock, and the
 * theme and the listeners follow once it is released. Startup file entries are normalised both
 * when they are stored and when they are read, so a list written in another form is still cleaned
 * up. They keep their `~/` form in the table and are expanded only to look at the disk or to give
 * paths.
 */
#include "settings.hpp"

#include "app.hpp"
#include "strict.hpp"
#include "try.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

namespace settings {

// A failed query, a missing row and a NULL value all give nothing, so a caller cannot tell them
// apart.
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
    TRY(c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                  {key, value}));
    return {};
}

// An absent setting is on here and off in on_only_if_one. Unexpected text such as "yes" is treated
// the same way: on here, off there.
bool on_unless_zero(const std::optional<std::string>& value) {
    return !value || *value != "0";
}
bool on_only_if_one(const std::optional<std::string>& value) {
    return value && *value == "1";
}

std::expected<std::map<std::string, std::string>, error::AppError> get_all(db::Db& db) {
    std::map<std::string, std::string> out;
    auto conn = db.lock();
    auto r = conn->each("SELECT key, value FROM settings WHERE key != ?1", {kSchemaVersionKey},
                        [&](const db::Row& row) { out.emplace(row.text(0), row.text(1)); });
    if (!r)
        return std::unexpected(db::app_error(r.error()));
    return out;
}

std::expected<void, error::AppError> set(app::App& app, const std::string& key, const std::string& value) {
    if (key.empty() || key == kSchemaVersionKey)
        return std::unexpected(error::AppError::invalid(fmt::format("reserved setting `{}`", key)));
    {
        auto conn = app.state<db::Db>().lock();
        if (auto r = upsert(*conn, key, value); !r)
            return std::unexpected(db::app_error(r.error()));
    }
    // apply_app_theme takes the Db lock itself, so it has to wait until the block above has
    // released it.
    if (key == "app_theme")
        apply_app_theme(app);
    app::tell<Listeners>(app, key);
    return {};
}

void apply_app_theme(app::App& app) {
    std::optional<std::string> theme;
    {
        auto conn = app.state<db::Db>().lock();
        theme = read_setting(*conn, "app_theme");
    }
    // An empty optional equals neither text, so a missing or unknown theme follows the system.
    if (theme == "dark")
        app.set_theme(app::Theme::Dark);
    else if (theme == "light")
        app.set_theme(app::Theme::Light);
    else
        app.set_theme(app::Theme::System);
}

} // namespace settings

namespace settings {

namespace {

// Unicode White_Space code points, as UTF-8 byte sequences beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// The length of the white space character at the start (or the end) of `s`, or 0.
std::size_t space_at(std::string_view s, bool end) {
    if (s.empty())
        return 0;
    char c = end ? s.back() : s.front();
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    // These take two or three bytes each, so the matched length is returned and the trimming
    // removes whole characters.
    for (auto w : kWideSpaces)
        if (end ? s.ends_with(w) : s.starts_with(w))
            return w.size();
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (auto n = space_at(s, false))
        s.remove_prefix(n);
    while (auto n = space_at(s, true))
        s.remove_suffix(n);
    return s;
}

// A path's components without empty and "." ones, as a path comparison sees them.
std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> out;
    // `/home//me/./x` gives `/`, `home`, `me` and `x`. A ".." is kept as a component and not
    // resolved.
    for (const auto& c : p) {
        auto s = c.string();
        if (s.empty() || s == ".")
            continue;
        out.push_back(std::move(s));
    }
    return out;
}

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

constexpr std::string_view kSuggestions[] = {"~/.zshrc", "~/.profile", "~/.bash_profile", "~/.bashrc"};

std::vector<StartupFile> describe(const std::vector<std::string>& entries) {
    std::vector<StartupFile> out;
    out.reserve(entries.size());
    for (const auto& e : entries)
        out.push_back(startup_file(e));
    return out;
}

} // namespace

// Only a leading `~/` is expanded. A lone `~` or `~name/x` comes back as written, and so does
// everything when HOME is unset.
std::filesystem::path expand_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (!home || !path.starts_with("~/"))
        return std::filesystem::path(path);
    return std::filesystem::path(home) / path.substr(2);
}

std::string compact_home(std::string_view path) {
    auto trimmed = trim_unicode(path);
    const char* home = std::getenv("HOME");
    if (!home)
        return std::string(trimmed);
    auto home_parts = components(home);
    auto parts = components(std::filesystem::path(trimmed));
    // Whole components are compared, so a home of `/home/me` does not match `/home/me2/x`. The
    // path must also go deeper than the home folder, which itself stays as written.
    if (home_parts.empty() || parts.size() <= home_parts.size() ||
        !std::equal(home_parts.begin(), home_parts.end(), parts.begin()))
        return std::string(trimmed);
    std::string out = "~";
    // Joining the components again tidies the rest: `/home/me//.config/./rc` becomes
    // `~/.config/rc`.
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()); it != parts.end(); ++it)
        out += "/" + *it;
    return out;
}

std::vector<std::string> normalise_startup_files(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        auto entry = compact_home(f);
        if (!entry.starts_with("~/") && !entry.starts_with("/"))
            continue;
        // Duplicates are found after compaction, so `~/.zshrc` and its full path under HOME count
        // as one entry, which keeps the first one's place.
        if (std::find(out.begin(), out.end(), entry) != out.end())
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> stored_startup_files(db::Conn& c) {
    auto value = read_setting(c, kStartupFilesKey);
    // The default applies only when no value is read. A stored empty list stays empty, so a user
    // who removes every file does not get `~/.zshrc` back.
    if (!value) {
        if (is_file(expand_home("~/.zshrc")))
            return {"~/.zshrc"};
        return {};
    }
    auto json = strict::parse(*value);
    if (!json)
        return {};
    auto list = strict::read<std::vector<std::string>>(*json);
    if (!list)
        return {};
    return normalise_startup_files(*list);
}

StartupFile startup_file(const std::string& entry) {
    return StartupFile{entry, is_file(expand_home(entry))};
}

std::vector<std::filesystem::path> startup_file_paths(db::Conn& c) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : stored_startup_files(c)) {
        auto path = expand_home(entry);
        // An unexpanded "~/" entry (HOME unset) is never sourced.
        if (path.is_absolute() && is_file(path))
            out.push_back(std::move(path));
    }
    return out;
}

std::expected<void, error::AppError> store_json(app::App& app, std::string_view key,
                                                const nlohmann::json& value) {
    std::string encoded;
    // dump throws on text that is not valid UTF-8. Encoding comes before the lock, so such a value
    // is refused with nothing written.
    try {
        encoded = value.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(error::AppError::invalid(e.what()));
    }
    auto conn = app.state<db::Db>().lock();
    if (auto r = upsert(*conn, key, encoded); !r)
        return std::unexpected(db::app_error(r.error()));
    return {};
}

std::vector<StartupFile> startup_files_list(app::App& app) {
    auto conn = app.state<db::Db>().lock();
    return describe(stored_startup_files(*conn));
}

std::expected<std::vector<StartupFile>, error::AppError>
startup_files_set(app::App& app, const std::vector<std::string>& files) {
    auto entries = normalise_startup_files(files);
    // What is stored and described is the normalised list, so the caller gets back the entries
    // that were kept, not those it passed.
    TRY(store_json(app, kStartupFilesKey, entries));
    return describe(entries);
}

std::vector<StartupFile> suggested_startup_files() {
    std::vector<StartupFile> out;
    for (auto s : kSuggestions)
        out.push_back(startup_file(std::string(s)));
    return out;
}

} // namespace settings
