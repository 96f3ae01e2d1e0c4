// The openers: the list of applications a workspace opens in, opening a path with one by its
// desktop entry, the clipboard, and the list of third-party licences, against the headless shell's
// records.
#include "openers.hpp"
#include "settings.hpp"
#include "support/support.hpp"
#include "support/workspaces.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The system applications folder is a process-wide setting. Pointing it at an empty temporary
// folder keeps programs installed on the machine out of the results, and the destructor puts the
// usual path back for later tests.
class Openers : public ::testing::Test {
  protected:
    Openers() { openers::set_system_applications_dir(system.path()); }
    ~Openers() override { openers::set_system_applications_dir("/usr/share/applications"); }

    fs::path user_dir() const { return fx.home().path() / ".local/share/applications"; }
    // A desktop entry; without a name the file has no Name= line.
    static std::string entry(const fs::path& dir, const std::string& id, const std::string& name = "") {
        // The translated name is written before the plain one, so a reader that takes the first
        // line starting with `Name` would return `Anders`. The path is returned as text, the form
        // in which the commands report it.
        fs::create_directories(dir);
        std::ofstream out(dir / id);
        out << "[Desktop Entry]\nType=Application\n";
        if (!name.empty())
            out << "Name[de]=Anders\nName=" << name << "\n";
        return (dir / id).string();
    }
    // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. A failed
    // call is reported with its output and the test carries on.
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

// While nothing is stored, the list holds the first editor and the first Git client found, and the
// suggestions hold every known application found. Zed is the second editor here, so it appears in
// the suggestions alone.
TEST_F(Openers, DefaultsAreTheFirstEditorAndGitClientWhileNothingIsStored) {
    EXPECT_EQ(ok("openers_list"), json::array());
    auto cursor = entry(system.path(), "cursor.desktop", "Cursor Editor");
    auto fork = entry(system.path(), "fork.desktop");
    auto zed = entry(user_dir(), "dev.zed.Zed.desktop");
    // Detection goes by file name: an entry called `Cursor` in an unknown file must not be picked
    // up.
    entry(system.path(), "unrelated.desktop", "Cursor");

    // Detection names the application by its list name, whatever the entry says.
    EXPECT_EQ(ok("openers_list"), json({opener("Cursor", cursor), opener("Fork", fork)}));
    EXPECT_EQ(ok("suggested_openers"),
              json({opener("Cursor", cursor), opener("Zed", zed), opener("Fork", fork)}));
}

// The same application is first found in the user's folder, then in both. Adding the system entry
// changes the reported path, so the user's entry serves only while the system has none.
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
    // The extension is compared with its case, so `.DESKTOP` is refused although the file is a
    // proper entry.
    auto capital = entry(system.path(), "upper.DESKTOP", "Upper");
    auto other = entry(system.path(), "notes.txt", "Notes");
    fs::create_symlink(zed, system.path() / "link.desktop");

    // Of these nine entries four survive. A relative path, a missing file, a folder and two wrong
    // extensions are dropped without failing the call. An opener may also be written as a name and
    // path pair in an array, as `plain` is.
    json given = {opener("anything", zed),
                  opener("x", "relative/dev.zed.Zed.desktop"),
                  opener("x", (system.path() / "missing.desktop").string()),
                  opener("x", folder.string()),
                  opener("x", capital),
                  opener("x", other),
                  json::array({"Tool", plain}),
                  opener("again", zed),
                  opener("linked", (system.path() / "link.desktop").string())};
    // The names given by the caller are replaced by those in the files, and an entry without a
    // name takes its file name, `my-tool`. The repeated entry is kept, and the link keeps its own
    // path but takes the name found in its target.
    json stored = {opener("Zed", zed), opener("my-tool", plain), opener("Zed", zed),
                   opener("Zed", (system.path() / "link.desktop").string())};
    EXPECT_EQ(ok("openers_set", {{"openers", given}}), stored);
    EXPECT_EQ(ok("openers_list"), stored);

    // An application removed from the disk is left out but stays stored.
    fs::remove(plain);
    // Index 1 was `my-tool`. Listing filters by what exists now, and the stored setting below
    // still has all four, so the application would reappear once reinstalled.
    EXPECT_EQ(ok("openers_list"), json({stored[0], stored[2], stored[3]}));
    auto conn = fx.app().state<db::Db>().lock();
    EXPECT_EQ(json::parse(*settings::read_setting(*conn, "openers")), stored);
}

TEST_F(Openers, AStoredListWinsOverTheDefaultsEvenEmptyOrUnreadable) {
    // With an editor present the defaults would not be empty, so an empty answer can only come
    // from the stored list.
    entry(system.path(), "code.desktop");
    EXPECT_EQ(ok("openers_set", {{"openers", json::array()}}), json::array());
    EXPECT_EQ(ok("openers_list"), json::array());

    auto code = entry(system.path(), "code.desktop");
    // The list is read as a whole or not at all: one bad element, or one repeated key as in the
    // last case, leaves it empty even where the path exists.
    for (std::string stored :
         std::vector<std::string>{"not json", R"([{"name":"a","path":"/x"}, 3])",
                                  R"([{"name":"a","name":"b","path":")" + code + R"("}])"}) {
        {
            // The connection is given back at the end of this block, before the command below
            // needs the database.
            auto conn = fx.app().state<db::Db>().lock();
            ASSERT_TRUE(settings::upsert(*conn, "openers", stored));
        }
        EXPECT_EQ(ok("openers_list"), json::array()) << stored;
    }
}

TEST_F(Openers, MalformedArgumentsAreRefusedBeforeAnythingIsStored) {
    // The bad elements lack a name, lack a path, have one item where a pair is needed, or are a
    // plain number. Unlike a path that does not exist, a wrong shape fails the whole call.
    for (json bad :
         {json({{"path", "/x.desktop"}}), json({{"name", "a"}}), json(json::array({"a"})), json(3)}) {
        auto o = fx.call("openers_set", {{"openers", json::array({bad})}});
        EXPECT_FALSE(o.ok) << bad;
        // The error is a bare string here, not the object with `kind` and `message` that a refused
        // operation returns.
        EXPECT_TRUE(o.value.is_string()) << o.value;
    }
    auto conn = fx.app().state<db::Db>().lock();
    EXPECT_FALSE(settings::read_setting(*conn, "openers"));
}

TEST(OpenerName, EntryNameElseFileNameElseApp) {
    TempDir dir;
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the name is read.
        std::ofstream(dir.path() / "named.desktop")
            << "[Other]\nName=Wrong\n[Desktop Entry]\nName = Right Name \n";
        std::ofstream(dir.path() / "other-group.desktop") << "[Desktop Action new]\nName=Wrong\n";
    }
    // Only the main group counts, and spaces around the key and value are trimmed. Without a
    // usable name the file name is taken without its extension, even behind a trailing slash; the
    // root has no file name at all and gives `App`.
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
        EXPECT_EQ(openers::opener_name(c.path), c.name) << c.path;
}

TEST(OpenInApp, LaunchesTheDesktopEntryWithThePath) {
    AppFixture f;
    auto entry = f.home().path() / "apps/code.desktop";
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=code %F\n");
    auto out = f.call("open_in_app", {{"appPath", entry.string()}, {"path", "/work/project"}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    auto launches = f.app().launches();
    ASSERT_EQ(launches.size(), 1u);
    // Each recorded launch is a pair: the desktop entry first, then the path to open with it.
    EXPECT_EQ(launches[0].first, entry);
    EXPECT_EQ(launches[0].second, "/work/project");

    // The shell's own reason does not reach the user: the message is built from the entry's name
    // and the path instead.
    f.app().set_launch_failure("no such file");
    auto failed = f.call("open_in_app", {{"appPath", entry.string()}, {"path", "/missing"}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["kind"], "invalid");
    EXPECT_EQ(failed.value["message"], "Visual Studio Code could not open /missing");
}

TEST(OpenInApp, AnythingButAnExistingDesktopFileStartsNothing) {
    AppFixture f;
    auto dir = f.home().path() / "apps";
    // This file exists, so its refusal is due to the extension's case. The others fail for a
    // relative path, another extension, a missing file and a folder.
    write_file(dir / "editor.DESKTOP", "[Desktop Entry]\n");
    write_file(dir / "editor.app", "");
    fs::create_directories(dir / "folder.desktop");
    for (std::string app_path : {std::string("apps/editor.desktop"), (dir / "editor.DESKTOP").string(),
                                 (dir / "editor.app").string(), (dir / "missing.desktop").string(),
                                 (dir / "folder.desktop").string()}) {
        auto out = f.call("open_in_app", {{"appPath", app_path}, {"path", "/tmp"}});
        ASSERT_FALSE(out.ok) << app_path;
        EXPECT_EQ(out.value["message"], "`" + app_path + "` is not an application bundle");
    }
    // Checked after all five calls, so none of them may have reached the launcher before being
    // refused.
    EXPECT_TRUE(f.app().launches().empty());
}

TEST(CopyText, PutsTheTextOnTheClipboardAsItIs) {
    AppFixture f;
    // The empty text comes second on purpose: it has to replace the first one, not be skipped as
    // nothing to copy.
    for (std::string text : {std::string("héllo → wörld ✓"), std::string()}) {
        ASSERT_TRUE(f.call("copy_text", {{"text", text}}).ok);
        EXPECT_EQ(f.app().clipboard(), text);
    }
}

TEST(ThirdPartyLicenses, OpensTheShippedListOrSaysItIsMissing) {
    AppFixture f;
    testing_support::TempDir resources;
    // The folder is known but has no list in it yet. Having no resource folder at all, tried next,
    // must give the same message.
    f.app().set_resource_dir(resources.path());
    auto missing = f.call("open_third_party_licenses");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.value["message"], "The list of third-party licences is missing from this build");
    f.app().set_resource_dir(std::nullopt);
    EXPECT_EQ(f.call("open_third_party_licenses").value["message"],
              "The list of third-party licences is missing from this build");
    EXPECT_TRUE(f.app().opened_files().empty());

    write_file(resources.path() / "third-party-licenses.txt", "licences");
    // Needed again because the folder was set to none above.
    f.app().set_resource_dir(resources.path());
    ASSERT_TRUE(f.call("open_third_party_licenses").ok);
    EXPECT_EQ(f.app().opened_files(), std::vector<fs::path>{resources.path() / "third-party-licenses.txt"});

    // Now the file is there but opening it fails, which is reported with its path and not as a
    // missing list.
    f.app().set_launch_failure("no handler");
    EXPECT_EQ(f.call("open_third_party_licenses").value["message"],
              "cannot open " + (resources.path() / "third-party-licenses.txt").string());
}

TEST(ThirdPartyLicenses, TheSourceTreeShipsTheList) {
    // Looks in the source tree itself, two levels above the fixtures, so deleting or moving the
    // shipped file fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::path(TAVRICK_FIXTURES) / "../../resources/third-party-licenses.txt"));
}

} // namespace
