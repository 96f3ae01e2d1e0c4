// Shell start-up files: storage, normalisation, default, suggestions and the paths given to launchers.

#include "settings.hpp"
#include "support/support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;
using testing_support::AppFixture;

// Reads the paths straight from the app's database instead of through a command. `conn` holds the
// lock until return, so a later `fx.call` finds it released.
std::vector<std::filesystem::path> launcher_paths(AppFixture& fx) {
    auto conn = fx.app().state<db::Db>().lock();
    return settings::startup_file_paths(*conn);
}

TEST(StartupFiles, DefaultIsZshrcOnlyWhenItIsAFile) {
    AppFixture fx;
    EXPECT_EQ(fx.call("startup_files_list").json(), Json::array());
    EXPECT_TRUE(launcher_paths(fx).empty());

    // A directory of that name exists but is not a file, so the default must test for more than
    // existence.
    std::filesystem::create_directory(fx.home().path() / ".zshrc");
    EXPECT_EQ(fx.call("startup_files_list").json(), Json::array());

    // The directory has to go first: `std::ofstream` cannot open a directory and would fail
    // without throwing.
    std::filesystem::remove(fx.home().path() / ".zshrc");
    std::ofstream(fx.home().path() / ".zshrc") << "# rc\n";
    EXPECT_EQ(fx.call("startup_files_list").json(), Json::parse(R"([{"path":"~/.zshrc","exists":true}])"));
    EXPECT_EQ(launcher_paths(fx), (std::vector<std::filesystem::path>{fx.home().path() / ".zshrc"}));

    // An empty stored list means no files, whatever exists.
    ASSERT_TRUE(fx.call("startup_files_set", {{"files", Json::array()}}).ok);
    // `.zshrc` is still on disk, so the empty result shows that a stored empty list differs from
    // nothing stored.
    EXPECT_EQ(fx.call("startup_files_list").json(), Json::array());
    EXPECT_TRUE(launcher_paths(fx).empty());
}

TEST(StartupFiles, SetNormalisesAndLaunchersGetOnlyExistingFiles) {
    AppFixture fx;
    auto home = fx.home().path();
    std::ofstream(home / ".zprofile") << "";
    testing_support::TempDir outside;
    std::ofstream(outside.path() / "env.sh") << "";
    // Nine entries go in and four survive. The first two both become `~/.zprofile` once the
    // spaces, no-break space and tab are trimmed, and count once. The relative path, the empty
    // string, `~` and `~other/.zshrc` are dropped.
    Json files = {"  " + (home / ".zprofile").string() + "\u00a0\t",
                  "~/.zprofile",
                  "relative/file",
                  "",
                  "~",
                  "~other/.zshrc",
                  (outside.path() / "env.sh").string(),
                  "~/missing",
                  home.string()};
    auto r = fx.call("startup_files_set", {{"files", files}});
    ASSERT_TRUE(r.ok) << r.value;
    // Entries keep their input order. A missing file stays listed with `exists` false, and so does
    // the home directory, because it is not a file.
    Json want = {{{"path", "~/.zprofile"}, {"exists", true}},
                 {{"path", (outside.path() / "env.sh").string()}, {"exists", true}},
                 {{"path", "~/missing"}, {"exists", false}},
                 {{"path", home.string()}, {"exists", false}}};
    EXPECT_EQ(r.json(), want);
    EXPECT_EQ(fx.call("startup_files_list").json(), want);
    // Launchers get expanded paths, without the two entries whose `exists` is false.
    EXPECT_EQ(launcher_paths(fx),
              (std::vector<std::filesystem::path>{home / ".zprofile", outside.path() / "env.sh"}));
}

TEST(StartupFiles, UnreadableStoredValueIsAnEmptyList) {
    AppFixture fx;
    // With `.zshrc` present, a fallback to the default would show up as a non-empty list.
    std::ofstream(fx.home().path() / ".zshrc") << "";
    // The last value holds one valid path, yet a single non-string element discards the whole
    // list.
    for (const char* stored : {"not json", R"({"a":1})", R"(["~/.zshrc", 3])"}) {
        ASSERT_TRUE(fx.call("settings_set", {{"key", "shell_startup_files"}, {"value", stored}}).ok);
        EXPECT_EQ(fx.call("startup_files_list").json(), Json::array()) << stored;
    }
}

TEST(StartupFiles, SuggestionsAreFixedWithTheirOwnExistence) {
    AppFixture fx;
    std::ofstream(fx.home().path() / ".bashrc") << "";
    EXPECT_EQ(fx.call("suggested_startup_files").json(), Json::parse(R"([
        {"path":"~/.zshrc","exists":false},{"path":"~/.profile","exists":false},
        {"path":"~/.bash_profile","exists":false},{"path":"~/.bashrc","exists":true}])"));
}

TEST(StartupFiles, HomeFormHelpers) {
    testing_support::TempHome home;
    auto h = home.path().string();
    struct Case {
        std::string in;
        std::string compact;
    };
    // `h + "x/file"` starts with the home string but lies outside home, so a bare prefix match is
    // not enough.
    std::vector<Case> cases = {
        {h + "/.zshrc", "~/.zshrc"}, {" " + h + "//a/./b ", "~/a/b"}, {h, h},
        {h + "/", h + "/"},          {h + "x/file", h + "x/file"},    {"/etc/profile", "/etc/profile"},
        {"~/.zshrc", "~/.zshrc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::compact_home(c.in), c.compact) << c.in;
    EXPECT_EQ(settings::expand_home("~/.zshrc"), home.path() / ".zshrc");
    // Only the `~/` form expands; a lone `~` comes back unchanged.
    EXPECT_EQ(settings::expand_home("~"), std::filesystem::path("~"));
    EXPECT_EQ(settings::expand_home("/abs"), std::filesystem::path("/abs"));
}

} // namespace
