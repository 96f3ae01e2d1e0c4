// The desktop application's life: the set-up step, the exit protocol before the quit's last step,
// and the deep links it is handed.
#include "db.hpp"
#include "lifecycle.hpp"
#include "quit.hpp"
#include "settings.hpp"
#include "support/bridge.hpp"
#include "support/newer_database.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::AppFixture;
using testing_support::kNewerText;
using testing_support::TempHome;

namespace {

// These tests run the set-up step, the quit protocol and the deep-link parser in process, against
// an app without a window. The quit tests make exit or restart requests, then read the exit code,
// the emitted events and the flags in QuitState, which the requests share. The set-up tests first
// shape a temporary home on disk, because setup opens the database it finds there, and call
// register_state before setup. A failed set-up has to give the same text as error and as dialog,
// and leave no database in the app's state.
TEST(QuitProtocol, ExitRequestsBeforeConfirmationAreHeldAndAnnounced) {
    AppFixture f;
    f.app().request_exit();
    f.app().request_exit();
    auto events = f.app().events("app-quit-requested");
    // One event for each request: the second is announced too, though the first is still
    // unanswered.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events)
        EXPECT_EQ(e.payload, nullptr);
    EXPECT_FALSE(f.app().exit_code());
    EXPECT_FALSE(f.app().state<quit::QuitState>().confirmed.load());
}

TEST(QuitProtocol, TheFirstRequestDecidesBetweenRestartAndExit) {
    // The second request comes while the output is being saved, and after it was saved but before
    // the exit it started ran.
    for (bool after_save : {false, true}) {
        // The second request is the opposite of the first, so restarted() tells which one won:
        // with restart true a later plain exit must not cancel it, with restart false a later
        // restart must not replace it.
        for (bool restart : {false, true}) {
            SCOPED_TRACE(fmt::format("restart {}, after the save {}", restart, after_save));
            AppFixture f;
            // With a reachable page, request_exit would only be announced and held, and the exit
            // code would never arrive.
            f.app().set_page_reachable(false);
            auto& quit = f.app().state<quit::QuitState>();
            if (restart)
                ASSERT_TRUE(f.call("app_quit", {{"restart", true}}).ok);
            else
                f.app().request_exit();
            // Waits without pumping the app, so the exit that follows the save is still pending
            // when the second request comes.
            if (after_save)
                testing_support::eventually([&] { return quit.saved.load(); });
            if (restart)
                f.app().request_exit();
            else
                f.app().restart();
            EXPECT_TRUE(f.app().pump_until([&] { return f.app().exit_code().has_value(); },
                                           testing_support::kHungAfter));
            EXPECT_EQ(f.app().exit_code(), 0);
            EXPECT_EQ(f.app().restarted(), restart);
        }
    }
}

TEST(QuitProtocol, WithNoPageToAskTheExitProceeds) {
    AppFixture f;
    // Has to come before the request, which is otherwise held for the page's answer.
    f.app().set_page_reachable(false);
    f.app().request_exit();
    EXPECT_TRUE(
        f.app().pump_until([&] { return f.app().exit_code().has_value(); }, testing_support::kHungAfter));
    EXPECT_EQ(f.app().exit_code(), 0);
    EXPECT_TRUE(f.app().state<quit::QuitState>().confirmed.load());
    EXPECT_TRUE(f.app().events("app-quit-requested").empty());
}

TEST(SetUp, NewerDatabaseShowsTheDialogAndFails) {
    TempHome home;
    newer_database(home);
    shell::Headless app;
    lifecycle::register_state(app);
    auto s = lifecycle::setup(app);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), kNewerText);
    auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Vantorel Tavrick cannot start");
    EXPECT_EQ(dialogs[0].message, kNewerText);
    EXPECT_EQ(dialogs[0].kind, app::DialogKind::Error);
    // The refused database is not left in the app's state, where later code could pick it up.
    EXPECT_EQ(app.try_state<db::Db>(), nullptr);
}

TEST(SetUp, ADatabaseThatCannotBeWrittenShowsTheDialogWithWhereAndWhy) {
    struct Case {
        const char* name;
        bool folder; // the support folder is made unwritable, else the file read-only
    };
    // Mode 0400 makes only the file read-only. Mode 0500 leaves the folder readable and the file
    // writable, but SQLite can create no journal beside it, so the write fails with SQLite's own
    // message.
    for (const auto& c : {Case{"read-only file", false}, Case{"unwritable folder", true}}) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto folder = home.support_dir();
        // The database is made while the folder is still writable, so setup meets an existing file
        // and not a failed creation.
        ASSERT_TRUE(db::open_at(folder));
        testing_support::ModesHold modes;
        ::chmod(c.folder ? folder.c_str() : (folder / "kestrin.db").c_str(), c.folder ? 0500 : 0400);
        shell::Headless app;
        lifecycle::register_state(app);
        auto s = lifecycle::setup(app);
        ::chmod(folder.c_str(), 0700);
        // Checked only once the folder is back at 0700: ASSERT_FALSE returns at once, and the
        // home's contents could not be removed from an unwritable folder.
        ASSERT_FALSE(s);
        auto expected =
            c.folder ? "attempt to write a readonly database (" + folder.string() + ": Permission denied)"
                     : (folder / "kestrin.db").string() +
                           " is read-only (Permission denied). Make it writable again.";
        EXPECT_EQ(s.error(), expected);
        auto dialogs = app.dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "Vantorel Tavrick cannot start");
        EXPECT_EQ(dialogs[0].message, expected);
        EXPECT_EQ(app.try_state<db::Db>(), nullptr);
    }
}

TEST(SetUp, AnOldSupportFolderThatCannotBeMovedShowsTheDialog) {
    // A dangling link where the support folder belongs: the old folder cannot be renamed over it.
    TempHome home;
    auto root = home.path() / ".local/share";
    fs::create_directories(root / "Kestrin");
    // A check that follows links finds nothing at this path, but rename sees the link itself,
    // which is not a directory; hence the end of the expected message.
    fs::create_symlink(home.path() / "nowhere", root / "Vantorel Tavrick");
    shell::Headless app;
    lifecycle::register_state(app);
    ASSERT_FALSE(lifecycle::setup(app));
    auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Vantorel Tavrick cannot start");
    EXPECT_EQ(dialogs[0].message, "cannot move " + (root / "Kestrin").string() + " to " +
                                      (root / "Vantorel Tavrick").string() + ": Not a directory");
}

TEST(SetUp, LegacyFolderIsAdoptedBeforeTheDatabaseOpens) {
    TempHome home;
    {
        // The inner block closes this connection before setup moves the folder and opens the
        // database itself.
        auto conn = db::open_at(home.path() / ".local/share/Kestrin");
        ASSERT_TRUE(conn);
        // A marker: reading 300 back after set-up proves that the old database was taken over, not
        // a new one created.
        ASSERT_TRUE(settings::upsert(*conn, "sidebar_width", "300"));
    }
    shell::Headless app;
    lifecycle::register_state(app);
    ASSERT_TRUE(lifecycle::setup(app));
    auto conn = app.state<db::Db>().lock();
    EXPECT_EQ(settings::read_setting(*conn, "sidebar_width"), "300");
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/Kestrin"));
}

TEST(SetUp, ItemsLeftOpenByTheLastRunSetTheBadgeAtStart) {
    TempHome home;
    {
        auto conn = db::open_at(home.support_dir());
        ASSERT_TRUE(conn);
        auto rows = testing_support::seed_bridge(*conn, home.path());
        // Both items belong to one session, so a badge of 2 shows that items are counted, not
        // sessions.
        for (const char* kind : {"permission", "question"})
            ASSERT_TRUE(conn->execute("INSERT INTO attention (session_id, kind) VALUES (?1, ?2)",
                                      {rows.agent, std::string(kind)}));
    }
    shell::Headless app;
    lifecycle::register_state(app);
    ASSERT_TRUE(lifecycle::setup(app));
    EXPECT_EQ(app.badge(), 2);
}

TEST(DeepLinks, AnArrayOfUrlsIsReadInOrderAndAnythingElseIsIgnored) {
    using Urls = std::optional<std::vector<std::string>>;
    struct Case {
        const char* payload;
        Urls urls;
    };
    // Only the scheme is lowercased: KESTRIN becomes kestrin while XX-M3 keeps its case. An empty
    // array gives an empty list, distinct from nullopt, and one bad element rejects the whole
    // array, even after a good one.
    const Case cases[] = {
        {R"(["kestrin://open?task=XX-T1","KESTRIN://run?milestone=XX-M3"])",
         std::vector<std::string>{"kestrin://open?task=XX-T1", "kestrin://run?milestone=XX-M3"}},
        {"[]", std::vector<std::string>{}},
        {R"("kestrin://open")", std::nullopt},
        {R"({"url":"kestrin://open"})", std::nullopt},
        {R"([1,"kestrin://open"])", std::nullopt},
        {R"(["kestrin://open","no scheme"])", std::nullopt},
        {R"([":empty-scheme"])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lifecycle::deep_link_urls(Json::parse(c.payload)), c.urls) << c.payload;
}

} // namespace
