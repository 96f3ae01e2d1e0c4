#include "openers.hpp"
#include "settings.hpp"
#include "support/support.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Openers : public ::testing::Test {
  protected:
    Openers() { settings::set_system_applications_dir(system.path()); }
    ~Openers() override { settings::set_system_applications_dir("/usr/share/applications"); }

    fs::path user_dir() const { return fx.home().path() / ".local/share/applications"; }
    // A desktop entry; without a name the file has no Name= line.
    static std::string entry(const fs::path& dir, const std::string& id, const std::string& name = "") {
        fs::create_directories(dir);
        std::ofstream out(dir / id);
        out << "[Desktop Entry]\nType=Application\n";
        if (!name.empty())
            out << "Name[de]=Anders\nName=" << name << "\n";
        return (dir / id).string();
    }
    json ok(const std::string& name, json args = json::object()) {
        auto o = fx.call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.value.dump();
        return o.json();
    }
    static json opener(const std::string& name, const std::string& path) {
        return {{"name", name}, {"path", path}};
    }

    AppFixture fx;
    TempDir system;
};

TEST_F(Openers, DefaultsAreTheFirstEditorAndGitClientWhileNothingIsStored) {
    EXPECT_EQ(ok("openers_list"), json::array());
    auto cursor = entry(system.path(), "cursor.desktop", "Cursor Editor");
    auto fork = entry(system.path(), "fork.desktop");
    auto zed = entry(user_dir(), "dev.zed.Zed.desktop");
    entry(system.path(), "unrelated.desktop", "Cursor");

    // Detection names the application by its list name, whatever the entry says.
    EXPECT_EQ(ok("openers_list"), json({opener("Cursor", cursor), opener("Fork", fork)}));
    EXPECT_EQ(ok("suggested_openers"),
              json({opener("Cursor", cursor), opener("Zed", zed), opener("Fork", fork)}));
}

TEST_F(Openers, TheSystemFolderIsSearchedBeforeTheUsersOne) {
    auto mine = entry(user_dir(), "code.desktop");
    EXPECT_EQ(ok("suggested_openers"), json({opener("Visual Studio Code", mine)}));
    auto system_code = entry(system.path(), "code.desktop");
    EXPECT_EQ(ok("suggested_openers"), json({opener("Visual Studio Code", system_code)}));
}

TEST_F(Openers, SetKeepsValidEntriesInOrderNamedFromTheirFiles) {
    auto zed = entry(system.path(), "dev.zed.Zed.desktop", "Zed");
    auto plain = entry(system.path(), "my-tool.desktop");
    auto folder = system.path() / "folder.desktop";
    fs::create_directories(folder);
    auto capital = entry(system.path(), "upper.DESKTOP", "Upper");
    auto other = entry(system.path(), "notes.txt", "Notes");
    fs::create_symlink(zed, system.path() / "link.desktop");

    json given = {opener("anything", zed),
                  opener("x", "relative/dev.zed.Zed.desktop"),
                  opener("x", (system.path() / "missing.desktop").string()),
                  opener("x", folder.string()),
                  opener("x", capital),
                  opener("x", other),
                  json::array({"Tool", plain}),
                  opener("again", zed),
                  opener("linked", (system.path() / "link.desktop").string())};
    json stored = {opener("Zed", zed), opener("my-tool", plain), opener("Zed", zed),
                   opener("Zed", (system.path() / "link.desktop").string())};
    EXPECT_EQ(ok("openers_set", {{"openers", given}}), stored);
    EXPECT_EQ(ok("openers_list"), stored);

    // An application removed from the disk is left out but stays stored.
    fs::remove(plain);
    EXPECT_EQ(ok("openers_list"), json({stored[0], stored[2], stored[3]}));
    auto conn = fx.app().state<db::Db>().lock();
    EXPECT_EQ(json::parse(*settings::read_setting(*conn, "openers")), stored);
}

TEST_F(Openers, AStoredListWinsOverTheDefaultsEvenEmptyOrUnreadable) {
    entry(system.path(), "code.desktop");
    EXPECT_EQ(ok("openers_set", {{"openers", json::array()}}), json::array());
    EXPECT_EQ(ok("openers_list"), json::array());

    auto code = entry(system.path(), "code.desktop");
    for (std::string stored :
         std::vector<std::string>{"not json", R"([{"name":"a","path":"/x"}, 3])",
                                  R"([{"name":"a","name":"b","path":")" + code + R"("}])"}) {
        {
            auto conn = fx.app().state<db::Db>().lock();
            ASSERT_TRUE(settings::upsert(*conn, "openers", stored));
        }
        EXPECT_EQ(ok("openers_list"), json::array()) << stored;
    }
}

TEST_F(Openers, MalformedArgumentsAreRefusedBeforeAnythingIsStored) {
    for (json bad :
         {json({{"path", "/x.desktop"}}), json({{"name", "a"}}), json(json::array({"a"})), json(3)}) {
        auto o = fx.call("openers_set", {{"openers", json::array({bad})}});
        EXPECT_FALSE(o.ok) << bad;
        EXPECT_TRUE(o.value.is_string()) << o.value;
    }
    auto conn = fx.app().state<db::Db>().lock();
    EXPECT_FALSE(settings::read_setting(*conn, "openers"));
}

TEST(OpenerName, EntryNameElseFileNameElseApp) {
    TempDir dir;
    {
        std::ofstream(dir.path() / "named.desktop")
            << "[Other]\nName=Wrong\n[Desktop Entry]\nName = Right Name \n";
        std::ofstream(dir.path() / "other-group.desktop") << "[Desktop Action new]\nName=Wrong\n";
    }
    struct Case {
        fs::path path;
        std::string name;
    } cases[] = {
        {dir.path() / "named.desktop", "Right Name"},
        {dir.path() / "other-group.desktop", "other-group"},
        {dir.path() / "missing.desktop", "missing"},
        {"/usr/share/applications/Visual Studio Code.desktop/", "Visual Studio Code"},
        {"/", "App"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::opener_name(c.path), c.name) << c.path;
}

} // namespace
