// The support folder, the legacy folder's adoption and the companion programs' lookup.
#include "paths.hpp"
#include "platform/files.hpp"
#include "support/support.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// Parent folders are created as needed and existing content is replaced. The temporary stream
// closes at the end of its statement, so the content is readable as soon as this returns.
void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

TEST(Paths, FoldersFollowHomeAndTheXdgVariables) {
    TempHome home;
    EXPECT_EQ(paths::support_dir().value(), home.path() / ".local/share/Vantorel Tavrick");
    EXPECT_EQ(paths::log_dir().value(), home.path() / ".local/state/com.vantorel.tavrick.agent.desktop");
    // Each variable replaces its whole default folder, `.local/share` or `.local/state`, and the
    // application's own folder name is appended as before.
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    EXPECT_EQ(paths::support_dir().value(), home.path() / "data/Vantorel Tavrick");
    EXPECT_EQ(paths::log_dir().value(), home.path() / "state/com.vantorel.tavrick.agent.desktop");
    // A relative XDG value is ignored, as the base-directory rules say.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(paths::support_dir().value(), home.path() / ".local/share/Vantorel Tavrick");
    // Asking for the path must not create it: the adoption further down depends on a missing
    // support folder to decide whether to move the legacy one.
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/Vantorel Tavrick")); // never created here
}

TEST(Paths, NoHomeIsUnknownPath) {
    TempHome home;
    // With no home there is nothing to build the default folders from, and the adoption passes the
    // same error on instead of treating it as nothing to move.
    unsetenv("HOME");
    EXPECT_EQ(paths::support_dir().error(), "unknown path");
    EXPECT_EQ(paths::log_dir().error(), "unknown path");
    shell::Headless app;
    EXPECT_EQ(paths::adopt_legacy_support_dir(app).error(), "unknown path");
}

TEST(Paths, LegacyFolderIsAdoptedOnlyWhenTheSupportFolderIsMissing) {
    enum class Thing { None, Folder, File };
    // `legacy` and `support` describe the disk before the call, and `moved` says whether the
    // legacy folder should end up under the new name.
    struct Case {
        const char* name;
        Thing legacy;
        bool support;
        bool moved;
    };
    const Case cases[] = {
        {"legacy folder, no support folder", Thing::Folder, false, true},
        {"both folders", Thing::Folder, true, false},
        {"legacy name is a file", Thing::File, false, false},
        {"neither", Thing::None, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto root = home.path() / ".local/share";
        auto legacy = root / "Kestrin";
        auto support = root / "Vantorel Tavrick";
        fs::create_directories(root);
        if (c.legacy == Thing::Folder)
            touch(legacy / "kestrin.db", "legacy");
        // Here the legacy name itself becomes a regular file, which must be left where it is.
        if (c.legacy == Thing::File)
            touch(legacy, "a file");
        if (c.support)
            touch(support / "kestrin.db", "current");

        shell::Headless app;
        // Having nothing to adopt counts as success, so this holds for all the cases and not just
        // for the one that moves.
        ASSERT_TRUE(paths::adopt_legacy_support_dir(app));

        if (c.moved) {
            EXPECT_FALSE(fs::exists(legacy));
            // Reading the content shows that the folder was moved together with its database, not
            // merely replaced by a new empty folder.
            std::ifstream in(support / "kestrin.db");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "legacy");
        } else {
            EXPECT_EQ(fs::exists(legacy), c.legacy != Thing::None);
            EXPECT_EQ(fs::exists(support), c.support);
        }
    }
}

TEST(Paths, SupportFolderReachedThroughALinkCountsAsPresent) {
    TempHome home;
    auto root = home.path() / ".local/share";
    fs::create_directories(root / "Kestrin");
    fs::create_directories(home.path() / "elsewhere");
    // The link leads to an existing folder, so the support folder counts as present and the legacy
    // one stays put.
    fs::create_directory_symlink(home.path() / "elsewhere", root / "Vantorel Tavrick");
    shell::Headless app;
    ASSERT_TRUE(paths::adopt_legacy_support_dir(app));
    EXPECT_TRUE(fs::is_directory(root / "Kestrin"));
}

TEST(Paths, FailedMoveFailsAndLeavesTheLegacyFolder) {
    // A dangling link where the support folder belongs: no support folder can be read there, and a
    // folder cannot be renamed over the link.
    TempHome home;
    auto root = home.path() / ".local/share";
    touch(root / "Kestrin" / "kestrin.db");
    fs::create_symlink(home.path() / "nowhere", root / "Vantorel Tavrick");
    shell::Headless app;
    auto r = paths::adopt_legacy_support_dir(app);
    ASSERT_FALSE(r);
    // The system refuses to rename a folder over something that is not one, and its text ends the
    // message. Both paths are named, and the legacy data must still be in place afterwards.
    EXPECT_EQ(r.error(), "cannot move " + (root / "Kestrin").string() + " to " +
                             (root / "Vantorel Tavrick").string() + ": Not a directory");
    EXPECT_TRUE(fs::exists(root / "Kestrin" / "kestrin.db"));
}

TEST(Paths, BundledToolIsARegularFileInTheResourceFolderOrTheBareName) {
    TempDir res;
    touch(res.path() / "ws");
    touch(res.path() / "real-hook");
    // A link to a regular file is accepted, and the path returned is the link's own rather than
    // its target's.
    fs::create_symlink(res.path() / "real-hook", res.path() / "kestrin-hook");
    fs::create_directories(res.path() / "folder-tool");
    fs::create_symlink(res.path() / "missing", res.path() / "dangling");

    shell::Headless app;
    EXPECT_EQ(paths::bundled_tool(app, "ws"), "ws"); // no resource folder known
    app.set_resource_dir(res.path());
    struct Case {
        const char* name;
        std::string want;
    };
    // A folder, a dangling link and a missing file all give back the bare name, just as when no
    // resource folder is known, and not a path that cannot be run.
    const Case cases[] = {
        {"ws", (res.path() / "ws").string()},
        {"kestrin-hook", (res.path() / "kestrin-hook").string()},
        {"folder-tool", "folder-tool"},
        {"dangling", "dangling"},
        {"absent", "absent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::bundled_tool(app, c.name), c.want) << c.name;
}

TEST(Paths, TildeAndItsExpansion) {
    TempHome home;
    auto h = home.path().string();
    EXPECT_EQ(paths::tilde(home.path() / "src/app"), "~/src/app");
    EXPECT_EQ(paths::tilde(home.path()), "~");
    // This path begins with the same characters as the home folder but lies beside it: with a home
    // of `/tmp/h` it would be `/tmp/hother/x`. Comparing text without checking for a separator
    // would wrongly shorten it.
    EXPECT_EQ(paths::tilde(h + "other/x"), h + "other/x");
    EXPECT_EQ(paths::expand_tilde("~/.zshrc"), home.path() / ".zshrc");
    EXPECT_EQ(paths::expand_tilde("~"), home.path());
    // Another user's home is not looked up, so the path stays as written.
    EXPECT_EQ(paths::expand_tilde("~user/x"), fs::path("~user/x"));
    EXPECT_EQ(paths::expand_tilde("/etc/zshrc"), fs::path("/etc/zshrc"));
}

// Files a cloned repository or a user can put where the application expects a small file.
TEST(Paths, ReadAllTakesOnlyARegularFileUpToItsCap) {
    TempDir dir;
    auto at = [&](const char* name) { return dir.path() / name; };
    touch(at("small"), "{\"a\": 1}");
    touch(at("empty"), "");
    // These two lie on either side of the cap of 16 used below: exactly 16 bytes are still read,
    // 17 are refused.
    touch(at("exact"), std::string(16, 'x'));
    touch(at("over"), std::string(17, 'x'));
    fs::create_directories(at("folder"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // reader without a check for the file's type would hang the test.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    fs::create_symlink(at("fifo"), at("to-fifo"));
    // This device never reaches an end, so it has to be refused for its type and not after
    // reading.
    fs::create_symlink("/dev/zero", at("to-zero"));
    fs::create_symlink(at("small"), at("to-small"));
    fs::create_symlink(at("missing"), at("dangling"));
    struct Case {
        const char* name;
        std::expected<std::string, files::ReadError> want;
    };
    // Code 0 marks a refusal by the reader itself, for size or type; the other failures carry the
    // system's error number and text.
    auto refused = [](int code, const char* message) {
        return std::unexpected(files::ReadError{code, message});
    };
    const Case cases[] = {
        {"small", "{\"a\": 1}"},
        {"to-small", "{\"a\": 1}"},
        {"empty", ""},
        {"exact", std::string(16, 'x')},
        {"over", refused(0, "larger than 16 bytes")},
        {"missing", refused(ENOENT, "No such file or directory")},
        {"dangling", refused(ENOENT, "No such file or directory")},
        {"folder", refused(EISDIR, "Is a directory")},
        {"fifo", refused(0, "not a regular file")},
        {"to-fifo", refused(0, "not a regular file")},
        {"to-zero", refused(0, "not a regular file")},
    };
    for (const auto& c : cases) {
        auto got = files::read_all(at(c.name), 16);
        // Has to be an ASSERT: the lines below read the value or the error of both results, which
        // is valid only if both are of the same kind.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.name;
            continue;
        }
        EXPECT_EQ(std::pair(got.error().code, got.error().message),
                  std::pair(c.want.error().code, c.want.error().message))
            << c.name;
    }
    EXPECT_TRUE(fs::is_fifo(at("fifo")));

    // One byte over the default cap, which applies when the caller gives none.
    touch(at("big"), std::string(files::kReadCap + 1, 'x'));
    EXPECT_EQ(files::read_all(at("big")).error().message, "larger than 4 MiB");
}

TEST(Paths, AWriteLeavesAFileNobodyMayWriteAsItIs) {
    TempDir dir;
    auto file = dir.path() / "settings.json";
    touch(file, "{}\n");
    fs::create_symlink(file, dir.path() / "link.json");
    ::chmod(file.c_str(), 0444);
    // Through the link it is the target's permission that counts. Replacing the link itself would
    // succeed, as the folder is writable, and would get round the read-only file.
    for (const char* name : {"settings.json", "link.json"}) {
        auto w = files::replace_file(dir.path() / name, "changed\n", files::kUserFile);
        ASSERT_FALSE(w) << name;
        EXPECT_EQ(w.error(), "the file is read-only");
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}\n");
    // The file and the link make two entries; a temporary file left by a refused write would be a
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file is left";
}

} // namespace
