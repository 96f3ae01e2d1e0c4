// The app actions against the headless shell's records: opening with an application by its
// desktop entry, the clipboard, and the list of third-party licences.
#include "support/support.hpp"
#include "workspace_support.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::AppFixture;
using testing_support::write_file;

namespace {

// The headless shell records a launch instead of starting anything, so the test can compare the
// entry and the path handed over.
TEST(OpenInApp, LaunchesTheDesktopEntryWithThePath) {
    AppFixture f;
    auto entry = f.home().path() / "apps/code.desktop";
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=code %F\n");
    auto out = f.call("open_in_app", {{"appPath", entry.string()}, {"path", "/work/project"}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    auto launches = f.app().launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].first, entry);
    EXPECT_EQ(launches[0].second, "/work/project");

    // The message names the application by the entry's `Name` and leaves out the system's reason.
    f.app().set_launch_failure("no such file");
    auto failed = f.call("open_in_app", {{"appPath", entry.string()}, {"path", "/missing"}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["kind"], "invalid");
    EXPECT_EQ(failed.value["message"], "Visual Studio Code could not open /missing");
}

// Every path is refused before a launch, with the path quoted in the message as it was given.
TEST(OpenInApp, AnythingButAnExistingDesktopFileStartsNothing) {
    AppFixture f;
    auto dir = f.home().path() / "apps";
    write_file(dir / "editor.DESKTOP", "[Desktop Entry]\n");
    write_file(dir / "editor.app", "");
    fs::create_directories(dir / "folder.desktop");
    // In turn: a relative path, an existing file whose extension is in capitals, an existing file
    // of another kind, a missing file, and a folder named like an entry.
    for (std::string app_path : {std::string("apps/editor.desktop"), (dir / "editor.DESKTOP").string(),
                                 (dir / "editor.app").string(), (dir / "missing.desktop").string(),
                                 (dir / "folder.desktop").string()}) {
        auto out = f.call("open_in_app", {{"appPath", app_path}, {"path", "/tmp"}});
        ASSERT_FALSE(out.ok) << app_path;
        EXPECT_EQ(out.value["message"], "`" + app_path + "` is not an application bundle");
    }
    EXPECT_TRUE(f.app().launches().empty());
}

TEST(CopyText, PutsTheTextOnTheClipboardAsItIs) {
    AppFixture f;
    // The empty text comes second, so it has to replace what the first round left on the
    // clipboard.
    for (std::string text : {std::string("héllo → wörld ✓"), std::string()}) {
        ASSERT_TRUE(f.call("copy_text", {{"text", text}}).ok);
        EXPECT_EQ(f.app().clipboard(), text);
    }
}

// A resource folder without the list and no resource folder at all give the same message, and
// neither opens a file.
TEST(ThirdPartyLicenses, OpensTheShippedListOrSaysItIsMissing) {
    AppFixture f;
    testing_support::TempDir resources;
    f.app().set_resource_dir(resources.path());
    auto missing = f.call("open_third_party_licenses");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.value["message"], "The list of third-party licences is missing from this build");
    f.app().set_resource_dir(std::nullopt);
    EXPECT_EQ(f.call("open_third_party_licenses").value["message"],
              "The list of third-party licences is missing from this build");
    EXPECT_TRUE(f.app().opened_files().empty());

    write_file(resources.path() / "third-party-licenses.txt", "licences");
    f.app().set_resource_dir(resources.path());
    ASSERT_TRUE(f.call("open_third_party_licenses").ok);
    EXPECT_EQ(f.app().opened_files(), std::vector<fs::path>{resources.path() / "third-party-licenses.txt"});

    // The list exists by now, so this failure comes from the opening and the message carries the
    // full path.
    f.app().set_launch_failure("no handler");
    EXPECT_EQ(f.call("open_third_party_licenses").value["message"],
              "cannot open " + (resources.path() / "third-party-licenses.txt").string());
}

// Looks in the source tree itself, two levels above the fixtures, so that removing or renaming the
// shipped list fails here.
TEST(ThirdPartyLicenses, TheSourceTreeShipsTheList) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(TAVRICK_FIXTURES) / "../../resources/third-party-licenses.txt"));
}

} // namespace
