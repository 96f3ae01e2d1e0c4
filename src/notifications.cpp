/*
 * Shows desktop notifications, finds and plays sound files, and holds the session in view. A sound
 * is known by its bare file name: sound_path finds it in the sound folders, player_for picks an
 * installed program that takes it, and play_sound starts that program detached. Folders, players
 * and settings programs come from one process-wide Places value, which is copied out under its
 * mutex, so the lock isn't held while files are searched or programs started.
 */
#include "notifications.hpp"

#include "app.hpp"
#include "platform/process.hpp"
#include "settings.hpp"
#include "text.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <fmt/format.h>
#include <locale.h>

namespace fs = std::filesystem;

namespace notifications {

namespace {

// Lower case and without the dot, the form that extension returns; is_sound_file ignores ASCII
// case, so "Bell.OGG" matches "ogg".
constexpr std::string_view kSoundExtensions[] = {"aiff", "caf", "m4a", "wav", "oga", "ogg"};

std::mutex g_places_mutex; // guards g_places
Places g_places;

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The extension after the last "." of the file name; none for a name whose only "." leads it.
std::string_view extension(std::string_view file_name) {
    // "a.b.wav" gives "wav", while ".wav" and "bell" give nothing. The result is a view into
    // file_name, so the caller must keep that text alive.
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return file_name.substr(dot + 1);
}

// The Unicode lower-case form of UTF-8 text (by the C library's UTF-8 tables).
std::string lower(std::string_view s) {
    // Created once, at the first call, and kept for the life of the process. Naming the locale
    // makes the result independent of the user's language settings. Where the system lacks it,
    // newlocale answers null and the text keeps its case.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    auto cps = text::code_points(s);
    if (utf8)
        for (auto& c : cps)
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    return text::from_code_points(cps);
}

// The program that plays `file`: the first installed player that takes its format.
std::optional<fs::path> player_for(const fs::path& file, const std::vector<std::string>& players) {
    for (const auto& name : players) {
        auto program = process::find_program(name);
        if (!program)
            continue;
        // With aplay as the only player installed, "bell.oga" finds none and stays silent, while
        // "bell.WAV" plays.
        if (program->filename() == "aplay" && !ascii_iequal(extension(file.filename().string()), "wav"))
            continue;
        return program;
    }
    return std::nullopt;
}

} // namespace

Preferences Preferences::read(db::Conn& c) {
    Preferences p;
    // An unset or unknown level matches neither name and leaves the default, All.
    auto level = settings::read_setting(c, "notify_level");
    if (level == "none")
        p.level = NotifyLevel::None;
    else if (level == "important")
        p.level = NotifyLevel::Important;
    p.when_focused = settings::on_unless_zero(settings::read_setting(c, "notify_when_focused"));
    auto sound = settings::read_setting(c, "notify_sound");
    if (sound && !sound->empty())
        p.sound = std::move(sound);
    p.dock_badge = settings::on_unless_zero(settings::read_setting(c, "dock_badge"));
    return p;
}

std::optional<std::int64_t> Selection::get() {
    std::lock_guard lock(mutex);
    return session;
}

void Selection::set(std::optional<std::int64_t> id) {
    std::lock_guard lock(mutex);
    session = id;
}

Places places() {
    // The caller gets a copy, so a later set_places can't change the value it is working with.
    std::lock_guard lock(g_places_mutex);
    return g_places;
}

void set_places(Places p) {
    std::lock_guard lock(g_places_mutex);
    g_places = std::move(p);
}

void deliver(app::App& app, const Preferences& prefs, std::string_view title, std::string_view body) {
    app.show_notification(title, body);
    if (prefs.sound)
        play_sound(*prefs.sound);
}

// A missing file or player ends the call silently, which is why sound_test checks the name itself
// before calling this.
void play_sound(std::string_view name) {
    auto path = sound_path(name);
    if (!path)
        return;
    auto program = player_for(*path, places().players);
    if (!program)
        return;
    process::Spec spec;
    spec.program = program->string();
    // The path is one argument of its own, so blanks in it need no quoting.
    spec.args = {path->string()};
    (void)process::start_detached(std::move(spec));
}

std::vector<fs::path> sound_dirs() {
    std::vector<fs::path> dirs{places().system_sounds};
    // Without HOME only the system folder is searched.
    if (const char* home = std::getenv("HOME"))
        dirs.push_back(fs::path(home) / ".local/share/sounds");
    return dirs;
}

std::optional<fs::path> sound_path(std::string_view name) {
    // Only a plain file name is accepted: a slash could lead out of the sound folders, and the
    // test for a leading dot rules out ".." as well as hidden files.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.')
        return std::nullopt;
    for (const auto& dir : sound_dirs()) {
        auto candidate = dir / std::string(name);
        if (is_sound_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool is_sound_file(const fs::path& path) {
    std::error_code ec;
    // The overload with an error code makes a missing or unreachable path answer false instead of
    // throwing.
    if (!fs::is_regular_file(path, ec))
        return false;
    auto name = path.filename().string(); // the extension is a view into it
    auto ext = extension(name);
    if (text::lossy_utf8(ext) != ext)
        return false;
    return std::any_of(std::begin(kSoundExtensions), std::end(kSoundExtensions),
                       [&](std::string_view known) { return ascii_iequal(ext, known); });
}

std::vector<Sound> sounds() {
    std::vector<Sound> all;
    for (const auto& dir : sound_dirs()) {
        std::error_code ec;
        // A folder that is missing or can't be opened is skipped, and the other one's sounds are
        // still listed.
        fs::directory_iterator it(dir, ec);
        if (ec)
            continue;
        std::vector<std::pair<std::string, Sound>> found;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                break;
            auto name = it->path().filename().string();
            // The listed name is what sound_path later looks up, so a name that isn't valid UTF-8
            // is left out: replacing its bad bytes would give a name that matches no file.
            if (text::lossy_utf8(name) != name || !is_sound_file(it->path()))
                continue;
            // The lower-cased key is computed once per file and kept beside the sound, which
            // spares the sort from converting names at each comparison.
            found.push_back({lower(name), Sound{name, text::lossy_utf8(it->path().string())}});
        }
        // Sorting stays within the folder, so a system sound "zap.wav" still comes before the
        // user's "alarm.wav".
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, sound] : found)
            all.push_back(std::move(sound));
    }
    return all;
}

void test(app::App& app) {
    Preferences prefs;
    {
        // The inner scope gives the database lock back before the notification is shown and a
        // player is looked for.
        auto conn = app.state<db::Db>().lock();
        prefs = Preferences::read(*conn);
    }
    deliver(app, prefs, "Vantorel Tavrick", "This is how an agent gets your attention.");
}

error::Result<void> sound_test(const std::string& name) {
    // Success means the sound exists; whether a player was found isn't reported.
    if (!sound_path(name))
        return std::unexpected(error::AppError::invalid(fmt::format("unknown sound `{}`", name)));
    play_sound(name);
    return {};
}

std::string permission() {
    return "granted";
}

std::string request_permission() {
    return "granted";
}

error::Result<void> open_settings() {
    for (const auto& argv : places().settings_programs) {
        if (argv.empty())
            continue;
        auto program = process::find_program(argv.front());
        if (!program)
            continue;
        process::Spec spec;
        spec.program = program->string();
        // The first word is looked up as the program and the rest become its arguments:
        // {"systemsettings", "kcm_notifications"} starts with one argument.
        spec.args.assign(argv.begin() + 1, argv.end());
        auto started = process::start_detached(std::move(spec));
        // Only programs that aren't installed are passed over. Once one is found, a failed start
        // is reported and the next isn't tried.
        if (!started)
            return std::unexpected(error::AppError::invalid(started.error()));
        return {};
    }
    return std::unexpected(error::AppError::invalid("no notification settings program is installed"));
}

void selected(app::App& app, std::optional<std::int64_t> session_id) {
    app.state<Selection>().set(session_id);
}

} // namespace notifications
