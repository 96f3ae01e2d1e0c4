// The settings commands through the dispatcher, and the flag readers.
#include "db.hpp"
#include "lifecycle.hpp"
#include "settings.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using Json = nlohmann::json;
using testing_support::AppFixture;

namespace {

// A failure is recorded with EXPECT, because the fatal ASSERT macros cannot be used in a function
// that returns a value. The reply still goes back to the caller, which compares it with null.
Json set(AppFixture& f, const std::string& key, const std::string& value) {
    auto out = f.call("settings_set", {{"key", key}, {"value", value}});
    EXPECT_TRUE(out.ok) << out.value.dump();
    return out.value;
}

// Reads the row straight from the database, because `settings_get_all` leaves `schema_version` out
// of its map. The lock lasts only until the return.
std::string stored_version(AppFixture& f) {
    auto conn = f.app().state<db::Db>().lock();
    return settings::read_setting(*conn, "schema_version").value_or("<none>");
}

// A new file already holds its `schema_version` row, so an empty map also shows that this row is
// filtered out.
TEST(Settings, NewFileHasAnEmptyMap) {
    AppFixture f;
    auto out = f.call("settings_get_all");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.json(), Json::object());
}

TEST(Settings, ReservedKeysAreRefusedAndNothingIsWritten) {
    AppFixture f;
    struct Case {
        const char* key;
        const char* message;
    };
    // The message quotes the key as given, so the empty key leaves two backticks with nothing
    // between them.
    const Case cases[] = {{"schema_version", "reserved setting `schema_version`"},
                          {"", "reserved setting ``"}};
    for (const auto& c : cases) {
        auto out = f.call("settings_set", {{"key", c.key}, {"value", "99"}});
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.json(), (Json{{"kind", "invalid"}, {"message", c.message}}));
    }
    // Two checks are needed: an overwritten version would show only here, as 99 instead of 16,
    // while a stored empty key would show only in the map.
    EXPECT_EQ(stored_version(f), "16");
    EXPECT_EQ(f.call("settings_get_all").json(), Json::object());
}

TEST(Settings, AnyOtherKeyIsStoredAsTextAndTheLastWriteWins) {
    AppFixture f;
    EXPECT_EQ(set(f, "sidebar_width", "300"), nullptr);
    EXPECT_EQ(set(f, "quick_texts", R"([{"id":"1"}])"), nullptr);
    // Keys are case-sensitive: this adds a second entry and leaves `sidebar_width` alone.
    EXPECT_EQ(set(f, "Sidebar_Width", "not a number"), nullptr);
    EXPECT_EQ(set(f, "sidebar_width", "320"), nullptr);
    EXPECT_EQ(set(f, "empty", ""), nullptr);
    // Values come back as the strings that were sent: 320 is not turned into a number, and the
    // JSON text is not parsed.
    EXPECT_EQ(f.call("settings_get_all").json(), (Json{{"sidebar_width", "320"},
                                                       {"quick_texts", R"([{"id":"1"}])"},
                                                       {"Sidebar_Width", "not a number"},
                                                       {"empty", ""}}));
    // A map can hold a key only once and would hide a duplicate row, so the rows are counted in
    // the table itself.
    auto conn = f.app().state<db::Db>().lock();
    auto rows = conn->row("SELECT count(*) FROM settings WHERE key = 'sidebar_width'", {},
                          [](const db::Row& r) { return r.int64(0); });
    EXPECT_EQ(rows.value(), 1);
}

TEST(Settings, AppThemeSwitchesTheWindowThemeAtOnce) {
    AppFixture f;
    EXPECT_EQ(f.app().theme(), app::Theme::System);
    struct Case {
        const char* value;
        app::Theme theme;
    };
    // The cases share one app, so each starts from the theme the previous one left. The second
    // "dark" is there for "Dark": falling back to System is then a visible change, not a leftover.
    // Matching is exact, and an unknown value means System.
    const Case cases[] = {{"dark", app::Theme::Dark},     {"light", app::Theme::Light},
                          {"system", app::Theme::System}, {"dark", app::Theme::Dark},
                          {"Dark", app::Theme::System},   {"", app::Theme::System}};
    for (const auto& c : cases) {
        set(f, "app_theme", c.value);
        EXPECT_EQ(f.app().theme(), c.theme) << c.value;
    }
}

TEST(Settings, ThemeIsAppliedDuringSetUp) {
    testing_support::TempHome home;
    {
        // The block closes this connection before the app opens the same folder, leaving the theme
        // only in the file.
        auto conn = db::open_at(home.support_dir());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(settings::upsert(*conn, "app_theme", "light"));
    }
    shell::Headless app;
    // The state has to be registered before `setup` runs, and no settings command is sent: the
    // theme can only come from the stored row.
    lifecycle::register_state(app);
    ASSERT_TRUE(lifecycle::setup(app));
    EXPECT_EQ(app.theme(), app::Theme::Light);
}

TEST(Settings, KeysWithReactionsAreStoredAndAnswerNull) {
    // keep_awake, dock_badge, notify_level and crash_reports each set off a reaction of its own
    // subsystem; the write and its reply must not depend on them.
    AppFixture f;
    for (const char* key :
         {"keep_awake", "keep_awake_ac_only", "dock_badge", "notify_level", "crash_reports"})
        EXPECT_EQ(set(f, key, "0"), nullptr) << key;
    // Five keys were written, and `schema_version` is not counted among them.
    EXPECT_EQ(f.call("settings_get_all").value.size(), 5u);
}

TEST(Settings, ADatabaseFailureIsKindDbAndRunsNoReaction) {
    AppFixture f;
    {
        // A trigger is part of the database file, so one created through this second connection
        // also stops writes made on the app's own connection.
        auto other = db::Conn::open(f.home().support_dir() / "kestrin.db");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->batch("CREATE TRIGGER no_writes BEFORE INSERT ON settings "
                                 "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;"));
    }
    auto out = f.call("settings_set", {{"key", "app_theme"}, {"value", "dark"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json(), (Json{{"kind", "db"}, {"message", "settings are read-only"}}));
    // The theme follows only a write that succeeded: "dark" was refused, so the initial System
    // stays.
    EXPECT_EQ(f.app().theme(), app::Theme::System);
}

TEST(SettingsFlags, ReadersApplyTheirDefaults) {
    using V = std::optional<std::string>;
    struct Case {
        V value;
        bool unless_zero;
        bool only_if_one;
    };
    // Both readers compare the whole text, without trimming or parsing: only "0" turns the first
    // off and only "1" turns the second on. So "00" and " 0" still count as on for the first, and
    // "1 " is off for the second. An unset value takes each reader's default, on and off
    // respectively.
    const Case cases[] = {
        {std::nullopt, true, false}, {"0", false, false},   {"1", true, true},
        {"false", true, false},      {"true", true, false}, {"", true, false},
        {" 0", true, false},         {"00", true, false},   {"1 ", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::on_unless_zero(c.value), c.unless_zero) << c.value.value_or("<unset>");
        EXPECT_EQ(settings::on_only_if_one(c.value), c.only_if_one) << c.value.value_or("<unset>");
    }
}

TEST(SettingsRead, UnsetAndFailedReadsAreNothing) {
    testing_support::TempDir dir;
    auto conn = db::open_at(dir.path());
    ASSERT_TRUE(conn);
    EXPECT_EQ(settings::read_setting(*conn, "keep_awake"), std::nullopt);
    ASSERT_TRUE(settings::upsert(*conn, "keep_awake", "0"));
    EXPECT_EQ(settings::read_setting(*conn, "keep_awake"), "0");
    // With the table gone the query itself fails, and the reader gives the same empty result as
    // for a key that was never set. Callers cannot tell the two apart.
    ASSERT_TRUE(conn->batch("DROP TABLE settings"));
    EXPECT_EQ(settings::read_setting(*conn, "keep_awake"), std::nullopt);
}

} // namespace
