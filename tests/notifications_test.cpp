#include "notifications.hpp"
#include "platform/notify.hpp"
#include "settings.hpp"
#include "shell/notify_sender.hpp"
#include "support/notification_server.hpp"
#include "support/records.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kPlayer = fs::path(TAVRICK_FIXTURES) / "player";

// The places and the log variable belong to the whole process, not to one test, so the constructor
// sets them and the destructor must undo them. The temporary folders are members and therefore
// exist before the constructor's body takes their paths.
class Notifications : public ::testing::Test {
  protected:
    Notifications() {
        notifications::Places p;
        p.system_sounds = system.path();
        // The first candidate does not exist, so a sound is heard in the log only if the lookup
        // moves on to the next one. The settings programs below are arranged the same way.
        p.players = {"/nonexistent/paplay", kPlayer.string()};
        p.settings_programs = {{"/nonexistent/settings"}, {kPlayer.string(), "notifications"}};
        notifications::set_places(p);
        // The player is a separate program, and it learns through the inherited environment where
        // to write. Each run is expected to leave one line: the name it was started by, then its
        // argument.
        setenv("TAVRICK_FAKE_PLAYER_LOG", log().c_str(), 1);
    }
    ~Notifications() override {
        notifications::set_places({});
        unsetenv("TAVRICK_FAKE_PLAYER_LOG");
    }
    fs::path log() const { return work.path() / "played"; }
    fs::path user_sounds() const { return fx.home().path() / ".local/share/sounds"; }
    // The player's log once it has `lines` lines (the player runs detached).
    std::vector<std::string> played(std::size_t lines) {
        // The log is read from its start on each attempt, so `out` must be cleared first or
        // earlier lines would be counted twice. After a timeout the lines found so far are still
        // returned, and the caller's comparison then fails showing them. More lines than asked for
        // are returned too, so an extra playback already logged also fails an exact comparison.
        std::vector<std::string> out;
        eventually([&] {
            out.clear();
            std::istringstream in(read_text(log()));
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out.size() >= lines;
        });
        return out;
    }
    void setting(const std::string& key, const std::string& value) {
        // An ASSERT in a helper leaves the helper alone: the test is marked as failed but goes on
        // running after the call.
        ASSERT_TRUE(fx.call("settings_set", {{"key", key}, {"value", value}}).ok);
    }

    AppFixture fx;
    TempDir system, work;
};

TEST_F(Notifications, PreferencesReadEachSettingExactly) {
    using L = notifications::NotifyLevel;
    // The expected values stand in the order level, shown when focused, sound, badge; `{}` means
    // all defaults. Values are matched to the letter: `0` switches a flag off, while `00`, `false`
    // and the empty string leave it on. A level with another case or a leading space falls back to
    // the default, but a sound name keeps its leading space.
    struct Case {
        std::string key, value;
        notifications::Preferences expected;
    } cases[] = {
        {"notify_level", "none", {L::None, true, std::nullopt, true}},
        {"notify_level", "important", {L::Important, true, std::nullopt, true}},
        {"notify_level", "Important", {}},
        {"notify_level", " none", {}},
        {"notify_level", "quiet", {}},
        {"notify_when_focused", "0", {L::All, false, std::nullopt, true}},
        {"notify_when_focused", "00", {}},
        {"notify_when_focused", "false", {}},
        {"notify_when_focused", "", {}},
        {"dock_badge", "0", {L::All, true, std::nullopt, false}},
        {"dock_badge", "FALSE", {}},
        {"dock_badge", "", {}},
        {"notify_sound", "", {}},
        {"notify_sound", " bell.oga", {L::All, true, " bell.oga", true}},
    };
    {
        // The block gives the connection back before the loop asks for it again.
        auto conn = fx.app().state<db::Db>().lock();
        EXPECT_EQ(notifications::Preferences::read(*conn), notifications::Preferences{});
    }
    for (const auto& c : cases) {
        {
            auto conn = fx.app().state<db::Db>().lock();
            // Each case must see its own setting alone, so whatever the previous case stored is
            // removed. The schema version is kept, as it is no preference.
            ASSERT_TRUE(conn->execute("DELETE FROM settings WHERE key != 'schema_version'"));
            ASSERT_TRUE(settings::upsert(*conn, c.key, c.value));
            EXPECT_EQ(notifications::Preferences::read(*conn), c.expected) << c.key << "=" << c.value;
        }
    }
}

// Level `none` and a focused window would each be a reason to stay silent; the test command has to
// pass over both and still use the stored sound.
TEST_F(Notifications, TheTestNotificationAlwaysGoesOutWithItsSound) {
    // An empty file will do, because the fixture player logs the path and nothing here needs real
    // audio.
    write_file(system.path() / "bell.oga", "");
    setting("notify_level", "none");
    setting("notify_sound", "bell.oga");
    fx.app().set_window_focused(true);
    ASSERT_TRUE(fx.call("notification_test").ok);
    auto shown = fx.app().notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Vantorel Tavrick");
    EXPECT_EQ(shown[0].body, "This is how an agent gets your attention.");
    EXPECT_EQ(played(1), std::vector<std::string>{"player " + (system.path() / "bell.oga").string()});
}

// One delivery has no sound and the other names a file that does not exist. Both must still be
// shown, and a missing sound must not turn into an error or a started player.
TEST_F(Notifications, DeliveringWithoutASoundOnlyShows) {
    notifications::deliver(fx.app(), {}, "feature is waiting", "Which <file> & why?");
    notifications::deliver(fx.app(), {.sound = "missing.oga"}, "t", "");
    ASSERT_EQ(fx.app().notifications().size(), 2u);
    EXPECT_EQ(fx.app().notifications()[0].body, "Which <file> & why?");
    // The absence of a log cannot be polled for: a player started by mistake runs detached and
    // could write after the check. The pause gives it time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(Notifications, SoundsAreListedPerFolderInCaseBlindOrder) {
    EXPECT_EQ(fx.call("notification_sounds").json(), json::array());
    // The names cover the sorting and the choice of extensions. `Ping.AIFF` is listed, so the
    // extension's case does not matter, while `Ping.aif`, `Ping.mp3` and `noext` are left out.
    // `glass.aiff` comes before `Glass2.aiff` because a dot sorts before a digit once case is
    // ignored.
    for (auto name : {"c.wav", "B.wav", "a.wav", "Glass2.aiff", "glass.aiff", "Ping.AIFF", "Ping.aif",
                      "Ping.mp3", ".hidden.aiff", "bell.oga", "Basso.aiff", "song.ogg", "noext"})
        write_file(system.path() / name, "");
    // A folder with a sound's extension is not listed, and neither is the link below whose target
    // is missing. A link to a real file is listed under its own name.
    fs::create_directories(system.path() / "Odd.wav");
    fs::create_symlink(system.path() / "a.wav", system.path() / "Link.caf");
    fs::create_symlink(system.path() / "gone.wav", system.path() / "Broken.wav");
    write_file(user_sounds() / "Basso.aiff", "");
    write_file(user_sounds() / "mine.m4a", "");

    std::vector<std::string> names, paths;
    for (const auto& s : notifications::sounds()) {
        names.push_back(s.name);
        paths.push_back(s.path);
    }
    // A name with a leading dot is listed (it has an extension) but never resolves.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.aiff", "a.wav", "B.wav", "Basso.aiff", "bell.oga",
                                               "c.wav", "glass.aiff", "Glass2.aiff", "Link.caf", "Ping.AIFF",
                                               "song.ogg", "Basso.aiff", "mine.m4a"}));
    // The eleven system sounds take indexes 0 to 10 and the user's start at 11, so `Basso.aiff`
    // appears twice, once per folder. Sorting both folders together would break these indexes.
    EXPECT_EQ(paths[3], (system.path() / "Basso.aiff").string());
    EXPECT_EQ(paths[11], (user_sounds() / "Basso.aiff").string());

    // The system folder wins a name both have; the user's folder serves the rest.
    EXPECT_EQ(notifications::sound_path("Basso.aiff"), system.path() / "Basso.aiff");
    EXPECT_EQ(notifications::sound_path("mine.m4a"), user_sounds() / "mine.m4a");
    EXPECT_EQ(notifications::sound_path("Ping.AIFF"), system.path() / "Ping.AIFF");
    // This file really exists below the system folder, so refusing `Sub/Glass.aiff` shows that a
    // name containing a separator is turned down for its form, not because nothing was found.
    write_file(system.path() / "Sub/Glass.aiff", "");
    write_file(work.path() / "Glass.aiff", "");
    // Being listed and being playable are separate checks: `.hidden.aiff` is in the list above yet
    // gives no path. `Glass` lacks its extension, `Ping.aif` exists but has an extension that is
    // not accepted, and `Odd.wav` is a folder.
    for (auto never : {"", ".hidden.aiff", "../Glass.aiff", "Sub/Glass.aiff", "Glass", "Ping.aif", "Odd.wav"})
        EXPECT_FALSE(notifications::sound_path(never)) << never;

    // Without a home the user's folder is left out and the system one remains. The variable is
    // restored before the check because it belongs to the whole process.
    unsetenv("HOME");
    auto without_home = notifications::sound_dirs();
    setenv("HOME", fx.home().path().c_str(), 1);
    EXPECT_EQ(without_home, std::vector<fs::path>{system.path()});
}

// The name must be the whole file name: `bell` is refused although `bell.oga` is there. The single
// log line then comes from the second call.
TEST_F(Notifications, SoundTestPlaysAKnownSoundOnly) {
    write_file(system.path() / "bell.oga", "");
    auto o = fx.call("notification_sound_test", {{"name", "bell"}});
    EXPECT_EQ(o.json(), json({{"kind", "invalid"}, {"message", "unknown sound `bell`"}}));
    ASSERT_TRUE(fx.call("notification_sound_test", {{"name", "bell.oga"}}).ok);
    EXPECT_EQ(played(1), std::vector<std::string>{"player " + (system.path() / "bell.oga").string()});
}

TEST_F(Notifications, AplayIsOnlyUsedForWavFiles) {
    // A link gives the same fixture program a second name. The code has to recognise the player by
    // that name, and the log shows it as the first word of the line.
    fs::create_symlink(kPlayer, work.path() / "aplay");
    auto p = notifications::places();
    // Replacing the whole list leaves no other player to fall back on, so `bell.oga` must stay
    // silent while `beep.wav` is played.
    p.players = {(work.path() / "aplay").string()};
    notifications::set_places(p);
    write_file(system.path() / "bell.oga", "");
    write_file(system.path() / "beep.wav", "");
    notifications::play_sound("bell.oga");
    notifications::play_sound("beep.wav");
    EXPECT_EQ(played(1), std::vector<std::string>{"aplay " + (system.path() / "beep.wav").string()});
}

TEST_F(Notifications, PermissionIsGrantedAndSettingsOpenThroughAKnownProgram) {
    EXPECT_EQ(fx.call("notification_permission").json(), "granted");
    EXPECT_EQ(fx.call("notification_request_permission").json(), "granted");
    ASSERT_TRUE(fx.call("notification_open_settings").ok);
    // The entry's remaining words are passed as arguments: the second entry is the fixture player
    // followed by `notifications`, which is what the log shows.
    EXPECT_EQ(played(1), std::vector<std::string>{"player notifications"});

    // Changing a copy of the current places keeps the sound folder and the players as the fixture
    // set them; just the settings programs become impossible to find.
    auto p = notifications::places();
    p.settings_programs = {{"/nonexistent/settings"}};
    notifications::set_places(p);
    auto o = fx.call("notification_open_settings");
    EXPECT_EQ(o.json(),
              json({{"kind", "invalid"}, {"message", "no notification settings program is installed"}}));
}

TEST_F(Notifications, TheSessionInViewIsRemembered) {
    // The reference is to the app's own state, so the commands below change the very object being
    // read. A JSON null clears the selection rather than storing a zero.
    auto& selection = fx.app().state<notifications::Selection>();
    EXPECT_EQ(selection.get(), std::nullopt);
    ASSERT_TRUE(fx.call("notification_selected", {{"sessionId", 42}}).ok);
    EXPECT_EQ(selection.get(), 42);
    ASSERT_TRUE(fx.call("notification_selected", {{"sessionId", nullptr}}).ok);
    EXPECT_EQ(selection.get(), std::nullopt);
}

// ---- The sender -----------------------------------------------------------------------------------

// A notification server that takes each call and answers only when the test says it is well.
struct SlowServer {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`, like `shown`. While it is false, each call to `show` stays blocked.
    bool well = false;
    std::vector<std::string> shown;
    // Runs on the sender's thread. The note is recorded before the wait, so a test can see that a
    // call has arrived while it is still held. Waiting releases the mutex, which lets `calls` and
    // `recover` in meanwhile.
    void show(const shell::NotifySender::Note& n) {
        std::unique_lock lock(mutex);
        shown.push_back(n.summary);
        changed.notify_all();
        changed.wait(lock, [&] { return well; });
    }
    std::size_t calls() {
        std::lock_guard lock(mutex);
        return shown.size();
    }
    // With true it releases the held calls and lets later ones straight through; with false it
    // affects just the calls still to come, as nothing already answered is taken back.
    void recover(bool now) {
        std::lock_guard lock(mutex);
        well = now;
        changed.notify_all();
    }
};

TEST(NotifySender, ASlowServerCostsOneThreadAndAFreshNotificationShowsOnceItIsWell) {
    SlowServer server;
    // Added to the real clock so that ten seconds can pass without sleeping. It is atomic because
    // the sender may read the clock from its own thread while the test changes it.
    std::atomic<shell::NotifySender::Clock::duration> later{};
    shell::NotifySender::Limits limits;
    limits.queued = 3;
    limits.max_wait = std::chrono::seconds(10);
    limits.now = [&] { return shell::NotifySender::Clock::now() + later.load(); };
    // Declared after the server, the offset and the limits, so it is destroyed first, while
    // everything its callbacks refer to still exists.
    shell::NotifySender sender([&](const shell::NotifySender::Note& n) { server.show(n); }, limits);

    // ThreadSanitizer starts a thread of its own with the process's first one: not ours to count.
    std::thread([] {}).join();
    auto baseline = process_threads();
    sender.post({"first", ""});
    // The first note has to be in the server's hands before the queue is flooded; still queued, it
    // could be pushed out by the newer ones and the expected list would not hold.
    ASSERT_TRUE(eventually([&] { return server.calls() == 1; })); // the server holds it
    for (int i = 0; i < 100; ++i)
        sender.post({fmt::format("waiting {}", i), ""});
    EXPECT_LE(process_threads(), baseline + 1);

    // Once the server answers, only the newest few that fit the queue follow.
    server.recover(true);
    ASSERT_TRUE(eventually([&] { return !sender.sending(); }));
    // With room for 3, the 100 posts push each other out until numbers 97, 98 and 99 remain,
    // behind the note already being sent. Reading the list without its mutex relies on the sender
    // being idle by now.
    EXPECT_EQ(server.shown, (std::vector<std::string>{"first", "waiting 97", "waiting 98", "waiting 99"}));

    // Notifications that waited past their time behind a stuck call are dropped for a fresh one.
    server.recover(false);
    sender.post({"stuck", ""});
    // Four notes were shown before, so the fifth call is `stuck`, and it is now blocked.
    ASSERT_TRUE(eventually([&] { return server.calls() == 5; }));
    sender.post({"stale", ""});
    // `stale` was posted at offset 0 and is now 11 seconds old, past the limit of 10. `fresh` is
    // posted after the jump and counts as new.
    later = std::chrono::seconds(11);
    sender.post({"fresh", ""});
    server.recover(true);
    ASSERT_TRUE(eventually([&] { return !sender.sending(); }));
    EXPECT_EQ(server.shown.back(), "fresh");
    // Four earlier notes plus `stuck` and `fresh` make six, so `stale` never reached the server.
    EXPECT_EQ(server.shown.size(), 6u);
    // The sending thread ends once there is nothing left to send, shortly after the sender reports
    // itself idle, hence the polling.
    EXPECT_TRUE(eventually([&] { return process_threads() <= baseline; }));
}

// ---- The desktop's notification server --------------------------------------------------------

// The sender as the window makes it, on a session bus of the test's own.
struct Desktop {
    // The order of these members matters: the bus must be there before anything connects to it,
    // and on destruction the sender goes first and the bus last.
    SessionBus bus;
    std::shared_ptr<notify::Server> server = std::make_shared<notify::Server>("Vantorel Tavrick");
    // The callback holds its own shared pointer, so the server object lives as long as the sender
    // can call it. The result of showing is dropped; tests look at what arrived on the bus
    // instead.
    shell::NotifySender sender{
        [server = server](const shell::NotifySender::Note& n) { (void)server->show(n.summary, n.body); }};
    bool done() {
        return eventually([&] { return !sender.sending(); });
    }
};

std::size_t count(const std::vector<NotificationServer::Call>& calls, std::string_view method) {
    return std::ranges::count_if(calls, [&](const auto& c) { return c.method == method; });
}

TEST(DesktopNotifications, ABurstIsShownWholeAndInOrderAndEachServerIsAskedForItsCapabilitiesOnce) {
    Desktop desktop;
    // Held by pointer so that it can be taken off the bus in the middle of the test.
    auto markup = std::make_unique<NotificationServer>(desktop.bus);
    std::vector<std::string> asked;
    for (int i = 0; i < 50; ++i) {
        asked.push_back(fmt::format("agent {} is waiting", i));
        desktop.sender.post({asked.back(), "Which <file> & why?"});
    }
    ASSERT_TRUE(desktop.done());
    EXPECT_EQ(markup->summaries(), asked);
    auto calls = markup->calls();
    EXPECT_EQ(count(calls, "GetCapabilities"), 1u);
    // This server accepts markup in bodies, so the characters with a meaning there are escaped
    // before sending.
    EXPECT_EQ(calls.back().body, "Which &lt;file&gt; &amp; why?");

    // Another server takes the name: it is asked before it gets a body, which it takes as plain text.
    markup.reset();
    // The first server must be gone by now, since both use the same name on the bus. This one
    // announces bodies without markup.
    NotificationServer plain(desktop.bus, {"body"});
    desktop.sender.post({"after", "Which <file> & why?"});
    ASSERT_TRUE(desktop.done());
    // The capabilities are asked for again because the answer belongs to the server that gave it,
    // not to the name. Reusing the old answer would send the escaped body to a server that prints
    // it literally.
    EXPECT_EQ(plain.calls(), (std::vector<NotificationServer::Call>{
                                 {"GetCapabilities", "", ""}, {"Notify", "after", "Which <file> & why?"}}));
}

TEST(DesktopNotifications, ASlowServerCostsOneThreadAndOnceItAnswersAFreshNotificationShowsSoon) {
    using namespace std::chrono_literals;
    Desktop desktop;
    NotificationServer server(desktop.bus);
    // One complete delivery first, so that threads needed for the connection itself are already
    // running when the baseline is counted.
    desktop.sender.post({"before", ""});
    ASSERT_TRUE(desktop.done());
    auto baseline = process_threads();

    server.answer_after(30s);
    auto before = server.calls().size();
    for (int i = 0; i < 55; ++i)
        desktop.sender.post({fmt::format("slow {}", i), ""});
    // Waits until a call has reached the server, so the thread count is taken while a send is
    // really stuck.
    ASSERT_TRUE(eventually([&] { return server.calls().size() > before; })); // held by the server
    EXPECT_LE(process_threads(), baseline + 1);

    // Applies to new calls; the one already held keeps its 30-second answer, so `fresh` depends on
    // the sender giving that call up.
    server.answer_after(0ms);
    auto asked = std::chrono::steady_clock::now();
    desktop.sender.post({"fresh", ""});
    ASSERT_TRUE(eventually([&] {
        auto shown = server.summaries();
        return !shown.empty() && shown.back() == "fresh";
    }));
    // The call still out ends at its limit of a few seconds, not when the slow answer comes (30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    ASSERT_TRUE(desktop.done());
    EXPECT_TRUE(eventually([&] { return process_threads() <= baseline; }));
}

} // namespace
