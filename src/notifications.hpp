#pragma once
// Desktop notifications and sounds: the notification preferences, delivery, the installed sounds,
// and the session in view.
//
// Whether a notification is due is the caller's decision; deliver only shows and plays. deliver,
// Preferences::read and Selection::get are called from socket threads as well as command tasks.

#include "db.hpp"
#include "error.hpp"
#include "text.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}

namespace notifications {

// Which new attention items notify: all, permission and question only, or none.
enum class NotifyLevel { All, Important, None };

// The notification settings, read afresh at every use.
struct Preferences {
    NotifyLevel level = NotifyLevel::All;
    bool when_focused = true;
    std::optional<std::string> sound; // a sound's file name; none is silent
    bool dock_badge = true;

    // The caller holds the Db lock. Never fails: unreadable settings count as unset.
    static Preferences read(db::Conn& c);
    bool operator==(const Preferences&) const = default;
};

// One installed sound.
struct Sound {
    std::string name; // the file name, extension included: the value of notify_sound
    std::string path;

    bool operator==(const Sound&) const = default;
};
RECORD_JSON(Sound, name, path)

// The session in view, set by the page.
struct Selection {
    std::mutex mutex; // guards session
    std::optional<std::int64_t> session;

    std::optional<std::int64_t> get();
    void set(std::optional<std::int64_t> id);
};

// The outside places this module uses; tests replace them.
struct Places {
    // Searched first; the user's folder ($HOME/.local/share/sounds) comes second.
    std::filesystem::path system_sounds = "/usr/share/sounds/freedesktop/stereo";
    // Players in order of preference, the first installed one plays; a program named aplay plays
    // only .wav files.
    std::vector<std::string> players = {"paplay", "pw-play", "aplay"};
    // Programs that open the desktop's notification settings, the first installed one is started.
    std::vector<std::vector<std::string>> settings_programs = {
        {"gnome-control-center", "notifications"},
        {"systemsettings", "kcm_notifications"},
        {"xfce4-notifyd-config"},
    };
};
Places places();
void set_places(Places p);

// Shows one desktop notification with exactly this title and body, then plays the preferences'
// sound. Returns at once; never fails.
void deliver(app::App& app, const Preferences& prefs, std::string_view title, std::string_view body);
// Plays the installed sound of that name, if there is one, without waiting.
void play_sound(std::string_view name);
// The sound folders in search order (one or two).
std::vector<std::filesystem::path> sound_dirs();
// The installed sound of that name: the first folder's match.
std::optional<std::filesystem::path> sound_path(std::string_view name);
// A regular file (links followed) with a sound extension, ASCII case ignored.
bool is_sound_file(const std::filesystem::path& path);
// Each folder's sounds sorted by lower-cased name, the folders in order.
std::vector<Sound> sounds();

// The commands.
void test(app::App& app);
error::Result<void> sound_test(const std::string& name);
// "granted": the desktop's notification service asks for no permission.
std::string permission();
std::string request_permission();
error::Result<void> open_settings();
void selected(app::App& app, std::optional<std::int64_t> session_id);

} // namespace notifications
