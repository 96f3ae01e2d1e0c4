// Terminal output saved at the confirmed quit, restored at spawn and cleaned at start.

#include "db.hpp"
#include "logging.hpp"
#include "pty.hpp"
#include "pty_output.hpp"
#include "pty_ring.hpp"
#include "support/terminals.hpp"
#include "support/tight_tmpfs.hpp"
#include "support/xterm.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::channel_arg;
using testing_support::TerminalFixture;
using testing_support::TightTmpfs;

// A file that cannot be opened gives an empty string, so tests that expect an empty file check
// separately that it exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the permission bits alone. The call follows symbolic links, and a missing path leaves the
// zeroed struct, so the result is then 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class SavedOutputTest : public TerminalFixture {
  protected:
    fs::path buffers() const { return fx.home().support_dir() / "buffers"; }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file when this returns.
    void save(const std::string& name, const std::string& bytes) {
        fs::create_directories(buffers());
        std::ofstream(buffers() / name, std::ios::binary) << bytes;
    }
    // The session row refers to a workspace and the workspace to a project, so the parents go in
    // first. They are inserted with OR IGNORE, so a second call with another session id reuses
    // them.
    void insert_session(std::int64_t id) {
        auto conn = fx.app().state<db::Db>().lock();
        ASSERT_TRUE(conn->execute("INSERT OR IGNORE INTO projects (id, path, name, default_branch) "
                                  "VALUES (1, '/p', 'p', 'main')"));
        ASSERT_TRUE(
            conn->execute("INSERT OR IGNORE INTO workspaces (id, project_id, site, branch, path, base) "
                          "VALUES (1, 1, 's', 'b', '/p', 'main')"));
        ASSERT_TRUE(conn->execute(
            "INSERT INTO sessions (id, workspace_id, kind, cwd) VALUES (?1, 1, 'shell', '/p')", {id}));
    }
};

TEST_F(SavedOutputTest, ConfirmedQuitSavesTheLast2MiBOfEveryTerminal) {
    // 3 MiB of output, then a marker; the file keeps the newest 2 MiB.
    run_script("1", "head -c 3145728 /dev/zero | tr '\\0' x; echo END; exec sleep 100", 1);
    // This program ends at once, while terminal 1 is kept alive by its sleep. The quit has to save
    // the output of both.
    run_script("2", "echo bye", 2);
    ASSERT_TRUE(wait([&] { return scrollback("1").ends_with("END\r\n"); }));
    ASSERT_TRUE(wait([&] { return !exits().empty(); }));
    // The exit and the last output are waited for separately, since seeing the one does not show
    // that the other has arrived.
    ASSERT_TRUE(wait([&] { return scrollback("2").find("bye\r\n") != std::string::npos; }));
    // Taken before the quit, and still valid afterwards because the sleeping program prints
    // nothing more.
    auto last = scrollback("1");

    // A successful call does not mean that the application has ended. The loop below has to be
    // pumped until an exit code is set, and the files are read after that.
    ASSERT_TRUE(fx.call("app_quit", {{"restart", false}}).ok);
    ASSERT_TRUE(
        fx.app().pump_until([&] { return fx.app().exit_code().has_value(); }, testing_support::kHungAfter));
    EXPECT_EQ(fx.app().exit_code(), 0);
    auto one = read_file(buffers() / "1.bin");
    // 3 MiB and the marker exceed the limit of 2 MiB, so the file is exactly as long as the limit
    // and ends with the marker.
    EXPECT_EQ(one.size(), pty_ring::kScrollbackLimit);
    EXPECT_EQ(one, last);
    EXPECT_EQ(read_file(buffers() / "2.bin"), scrollback("2"));
    // Both the folder and the file are new here, so these are the modes given at creation: access
    // for the owner and nobody else.
    EXPECT_EQ(mode_of(buffers()), 0700u);
    EXPECT_EQ(mode_of(buffers() / "1.bin"), 0600u);
    // Written through a temporary file: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(buffers()), fs::directory_iterator()), 2);
}

TEST_F(SavedOutputTest, RestoreShowsTheOldOutputThenTheSeparator) {
    // The saved bytes switch bracketed paste on and do not switch it off, so the restore has to
    // add the matching "off" sequence before the separator.
    save("5.bin", "\x1b[?2004hold screen");
    save("6.bin", "kept");
    save("8.bin", "");
    // The last argument asks for a restore. Terminal 6 does not ask, and terminal 8 asks but has
    // an empty file.
    ASSERT_TRUE(spawn(options("5", "sh", {"-c", "echo new; exec cat"}, true)).ok);
    ASSERT_TRUE(spawn(options("6", "true", {}, false)).ok);
    ASSERT_TRUE(spawn(options("8", "true", {}, true)).ok);
    ASSERT_TRUE(fx.call("pty_attach", {{"id", "5"}, {"channel", channel_arg(1)}}).ok);
    ASSERT_TRUE(wait_bytes(1, "new"));
    auto bytes = fx.app().channel_bytes(1);
    // The restored mode is not replayed: the view starts with the saved bytes themselves, which
    // end it before the separator.
    EXPECT_TRUE(
        bytes.starts_with("\x1b[?2004hold screen\x1b[?2004l" + std::string(pty_output::kSeparator) + "new"))
        << testing::PrintToString(bytes);
    // A restore uses up its file, even an empty one. Terminal 6 was started without a restore, so
    // its file stays as it was.
    EXPECT_FALSE(fs::exists(buffers() / "5.bin"));
    EXPECT_EQ(read_file(buffers() / "6.bin"), "kept");
    EXPECT_FALSE(fs::exists(buffers() / "8.bin"));
    // An empty file holds no old output, so there is nothing for a separator to close off.
    EXPECT_EQ(scrollback("8").find("previous session"), std::string::npos);
}

TEST_F(SavedOutputTest, QuitKeepsModesAndReplacesLinksWithoutWritingThroughThem) {
    save("1.bin", "old");
    ::chmod((buffers() / "1.bin").c_str(), 0640);
    // The link leads out of the folder. Opening 2.bin for writing would overwrite this target, so
    // its text shows whether the save followed the link.
    auto outside = fx.home().support_dir() / "outside.txt";
    std::ofstream(outside) << "untouched";
    fs::create_symlink(outside, buffers() / "2.bin");
    run_script("1", "echo one; exec sleep 100", 1);
    run_script("2", "echo two; exec sleep 100", 2);
    ASSERT_TRUE(spawn(options("3", "sleep", {"100"})).ok); // prints nothing
    ASSERT_TRUE(wait_bytes(1, "one\r\n"));
    ASSERT_TRUE(wait_bytes(2, "two\r\n"));

    ASSERT_TRUE(fx.call("app_quit", {{"restart", false}}).ok);
    ASSERT_TRUE(
        fx.app().pump_until([&] { return fx.app().exit_code().has_value(); }, testing_support::kHungAfter));
    EXPECT_EQ(read_file(buffers() / "1.bin"), scrollback("1"));
    // An existing regular file passes its mode on to its replacement. The link below does not: the
    // file that takes its place gets 0600.
    EXPECT_EQ(mode_of(buffers() / "1.bin"), 0640u);
    EXPECT_FALSE(fs::is_symlink(buffers() / "2.bin"));
    EXPECT_EQ(read_file(buffers() / "2.bin"), scrollback("2"));
    EXPECT_EQ(mode_of(buffers() / "2.bin"), 0600u);
    EXPECT_EQ(read_file(outside), "untouched");
    // A terminal without output still gets a file. The type is checked first, so that the size of
    // 0 belongs to a real file.
    ASSERT_TRUE(fs::is_regular_file(buffers() / "3.bin"));
    EXPECT_EQ(fs::file_size(buffers() / "3.bin"), 0u);
}

// The separator is 54 bytes long. A saved file that already fills the ring has to give up as many
// of its oldest bytes to make room for it.
TEST_F(SavedOutputTest, FullSavedFileLosesItsOldestBytesToTheSeparator) {
    std::string saved(pty_ring::kScrollbackLimit, 'a');
    // The first 54 bytes differ from the rest, so the comparison shows that they went and that
    // nothing was cut from the end.
    saved.replace(0, 54, std::string(54, 'z'));
    save("9.bin", saved);
    ASSERT_TRUE(spawn(options("9", "sleep", {"100"}, true)).ok);
    auto back = scrollback("9");
    ASSERT_EQ(back.size(), pty_ring::kScrollbackLimit);
    EXPECT_EQ(back, saved.substr(54) + std::string(pty_output::kSeparator));

    // What ends the saved state is read from the bytes kept, and is kept whole with the separator:
    // the alternate screen entered in the dropped bytes is not left again.
    const std::string enter = "\x1b[?1049h", focus = "\x1b[?1004h";
    // The enter sequence is the oldest 8 bytes and the focus sequence the newest 8, with filler
    // between them up to the limit.
    saved = enter + std::string(pty_ring::kScrollbackLimit - enter.size() - focus.size(), 'b') + focus;
    save("10.bin", saved);
    ASSERT_TRUE(spawn(options("10", "sleep", {"100"}, true)).ok);
    back = scrollback("10");
    const std::string ending = "\x1b[?1004l" + std::string(pty_output::kSeparator);
    // The ending is 8 bytes for switching focus reporting off and 54 for the separator, so the
    // oldest 62 bytes go, the enter sequence among them. That is why no sequence for leaving the
    // alternate screen is expected.
    EXPECT_EQ(back, saved.substr(54 + 8) + ending);
}

// What a restore puts before the new program's output leaves the emulator as a fresh one shows
// the new output after the old lines: the normal screen, the cursor shown below the lines, no
// reporting, the default pen, character sets, modes and scroll region, no link open.
TEST_F(SavedOutputTest, RestoredOutputEndsTheOldProgramsStateBeforeTheSeparator) {
    auto dir = testing_support::headless_fixture();
    if (dir.empty())
        GTEST_SKIP() << "scripts/bootstrap has not installed the xterm-modes fixture's packages";
    // The lines fill the screen: the cursor waits on the bottom row below them.
    const std::string before = testing_support::lines(30, "before");
    struct Case {
        const char* name;
        std::string program; // printed after the lines, left running at the quit
        std::string shown;   // what it leaves on the normal screen
    };
    // The shown text is empty where the program drew on the alternate screen or changed nothing
    // but modes. Otherwise it holds what must remain, with the pen, character set or link closed
    // again. In the origin mode case the region starts at row 3, so its row 2 is row 4 of the
    // screen, which the expected text addresses directly.
    const std::vector<Case> cases = {
        {"an editor on the alternate screen (1049)", "\x1b[?1049h\x1b[H\x1b[2Jvim\x1b[5;3Hbuffer", ""},
        {"the alternate screen (47) after a cursor save",
         "\x1b"
         "7\x1b[?47h\x1b[Hless\x1b[8;1H:",
         ""},
        {"the alternate screen (1047) without a save", "\x1b[?1047h\x1b[Hscreen\x1b[2;1H", ""},
        {"hidden cursor", "\x1b[?25l", ""},
        {"mouse, focus and paste reporting",
         "\x1b[?9h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1005h\x1b[?1006h\x1b[?1015h\x1b[?1016h\x1b[?1004h"
         "\x1b[?2004h",
         ""},
        {"the last mouse protocol alone", "\x1b[?1002h\x1b[?1003h\x1b[?1002l\x1b[?1000h", ""},
        {"cursor keys and keypad", "\x1b[?1h\x1b=", ""},
        {"synchronized output left on", "\x1b[?2026hframe", "frame"},
        {"scroll region, the cursor below it", "\x1b[2;5r\x1b[10;1H", "\x1b[10;1H"},
        {"origin mode in a region", "\x1b[3;8r\x1b[?6h\x1b[2;1Hx", "\x1b[4;1Hx"},
        {"pen", "\x1b[1;4;31;44mred on blue", "\x1b[1;4;31;44mred on blue\x1b[0m"},
        {"line-drawing character set", "\x1b)0\x0eqqq", "\x1b)0\x0eqqq\x0f\x1b)B"},
        {"a cursor restored with another character set",
         "\x1b(0\x1b"
         "7\x1b(B\x1b"
         "8",
         ""},
        {"open hyperlink", "\x1b]8;;http://example.com\x1b\\link",
         "\x1b]8;;http://example.com\x1b\\link\x1b]8;;\x1b\\"},
        {"insert mode, no wrapping, reverse wrap, cursor style", "\x1b[4h\x1b[?7l\x1b[?45h\x1b[5 q", ""},
        {"a sequence cut off at the quit", "\x1b]8;;http://exa", ""},
        {"a full-screen agent with all of it",
         "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[?2004h\x1b[?1004h\x1b[?1000h\x1b[?1006h\x1b[?25l"
         "\x1b[?2026h\x1b[1;9r\x1b[H\x1b[2J\x1b[38;5;12m~\x1b(0q\x1b]8;;file:///x\x1b\\",
         ""},
    };
    Json input = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto id = std::to_string(100 + i);
        save(id + ".bin", before + cases[i].program);
        // Asked for directly, without starting a terminal, so the bytes are exactly what a restore
        // puts before the new output.
        auto restored = pty_output::restored_output(fx.app(), id);
        ASSERT_TRUE(restored.bytes.ends_with(pty_output::kSeparator)) << cases[i].name;
        // The full stream is the reference: the lines, what should remain of the program, the
        // separator and a new prompt. The replay is the restored bytes with the same prompt. Both
        // must leave the emulator in the same state.
        input.push_back({{"cols", 40},
                         {"rows", 10},
                         {"scrollback", 100},
                         {"full", testing_support::hex(before + cases[i].shown +
                                                       std::string(pty_output::kSeparator) + "new$ ")},
                         {"replay", testing_support::hex(restored.bytes + "new$ ")}});
    }
    auto result = testing_support::run_headless(dir, "replay.js", input);
    ASSERT_EQ(result.size(), cases.size());
    // A null result stands for agreement. Anything else describes the difference and is printed
    // with the name of the case.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(result[i].is_null()) << cases[i].name << ": " << result[i].dump();
}

TEST_F(SavedOutputTest, UnsafeIdsNeverTouchAFile) {
    // A path separator, a semicolon, a blank, a dot, a letter outside ASCII and an empty id are
    // all refused, while a plain number becomes the name of a file in the folder.
    for (const char* id : {"../x", "7;rm", "", "a b", "a.b", "\u00e9"})
        EXPECT_FALSE(pty_output::buffer_file(fx.app(), id)) << id;
    EXPECT_EQ(pty_output::buffer_file(fx.app(), "42"), buffers() / "42.bin");

    // These two files lie exactly where joining the folder, the id and ".bin" would lead, so a
    // lookup that skipped the check would show their text.
    save("7;rm.bin", "secret");
    std::ofstream(fx.home().support_dir() / "x.bin") << "secret";
    for (const char* id : {"../x", "7;rm"}) {
        // A refused id costs the terminal its saved output, not its start: the program runs and
        // its own output appears.
        ASSERT_TRUE(spawn(options(id, "sh", {"-c", "echo unsafe"}, true)).ok) << id;
        EXPECT_TRUE(wait([&] { return scrollback(id).find("unsafe") != std::string::npos; }));
        EXPECT_EQ(scrollback(id).find("secret"), std::string::npos);
    }
    // With the planted files gone, one found at these places after the quit could only have been
    // written by it. The name "..x.bin" covers an id whose slash was dropped instead of refused.
    fs::remove(buffers() / "7;rm.bin");
    fs::remove(fx.home().support_dir() / "x.bin");
    ASSERT_TRUE(fx.call("app_quit", {{"restart", false}}).ok);
    ASSERT_TRUE(
        fx.app().pump_until([&] { return fx.app().exit_code().has_value(); }, testing_support::kHungAfter));
    EXPECT_FALSE(fs::exists(buffers() / "7;rm.bin"));
    EXPECT_FALSE(fs::exists(fx.home().support_dir() / "x.bin"));
    EXPECT_FALSE(fs::exists(buffers() / "..x.bin"));
}

TEST_F(SavedOutputTest, KillAndForgetDeleteTheFile) {
    save("3.bin", "a");
    save("4.bin", "b");
    // The kill reports an error because no such terminal runs, yet the saved file goes. Output of
    // a terminal that was not started again can be discarded this way.
    EXPECT_EQ(fx.call("pty_kill", {{"id", "3"}}).json(), "unknown pty `3`");
    EXPECT_FALSE(fs::exists(buffers() / "3.bin"));
    ASSERT_TRUE(spawn(options("4", "sleep", {"100"})).ok);
    // Here the terminal is running, and forgetting it removes both its file and its entry in the
    // list.
    pty::forget(fx.app(), "4");
    EXPECT_FALSE(fs::exists(buffers() / "4.bin"));
    EXPECT_EQ(fx.call("pty_list").json(), Json::array());
}

TEST_F(SavedOutputTest, StartRemovesOrphansButKeepsLiveSessionsFiles) {
    insert_session(7);
    // Session 7 is the one in the database. 8.bin has no session, while the text file, "notes" and
    // the temporary file are no saved output by name. "007.bin" and "+7.bin" are other spellings
    // of 7 and are expected to stay.
    for (const char* name : {"7.bin", "8.bin", "7.txt", "notes", "007.bin", "+7.bin", ".7.bin.Ab12Cd"})
        save(name, "x");
    ::chmod((buffers() / "7.bin").c_str(), 0644);
    // A folder is left alone even though its name looks like the file of a session that does not
    // exist.
    fs::create_directories(buffers() / "9.bin");
    // The scrollback folder is removed with its contents, whatever sessions there are.
    fs::create_directories(fx.home().support_dir() / "scrollback" / "old");
    pty_output::clean_saved_output(fx.app());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(buffers()))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"7.bin", "007.bin", "+7.bin", "9.bin"}));
    // The file was given mode 0644 above, so the cleaning also tightens the files it keeps.
    EXPECT_EQ(mode_of(buffers() / "7.bin"), 0600u);
    EXPECT_FALSE(fs::exists(fx.home().support_dir() / "scrollback"));
}

TEST_F(SavedOutputTest, StartKeepsEverySavedFileWhenSessionsCannotBeListed) {
    save("8.bin", "x");
    fs::create_directories(fx.home().support_dir() / "scrollback");
    {
        // The connection is locked within this block alone, so it is free again when the cleaning
        // needs the database.
        auto conn = fx.app().state<db::Db>().lock();
        // Foreign keys are switched off so that references between tables cannot refuse the drop.
        // Without the sessions table the cleaning cannot tell an orphan from a live session's
        // file.
        ASSERT_TRUE(conn->batch("PRAGMA foreign_keys = OFF; DROP TABLE attention; DROP TABLE sessions;"));
    }
    pty_output::clean_saved_output(fx.app());
    EXPECT_TRUE(fs::exists(buffers() / "8.bin"));
    EXPECT_FALSE(fs::exists(fx.home().support_dir() / "scrollback"));
}

// Terminals made inside a test body (one that runs in a process of its own).
struct Terminals : TerminalFixture {
    using TerminalFixture::fx;
    using TerminalFixture::run_script;
    using TerminalFixture::wait;
    using TerminalFixture::wait_bytes;
    // The test body is pure virtual in the base, so it needs a definition before an object can be
    // made by hand.
    void TestBody() override {}
    // The framework calls TearDown for the tests it runs itself, not for an object made inside
    // another test, so the destructor does it.
    ~Terminals() override { TearDown(); }
};

// A quit on a disk without room keeps what was saved before, and the log names each terminal whose
// output it could not save, and why.
TEST(SavedOutputOnAFullDisk, AQuitLogsEachTerminalItCouldNotSave) {
    struct Case {
        const char* name;
        bool folder; // the folder of saved output is there before the quit
        void (TightTmpfs::*fill)();
    };
    // The first two cases fail while a file is being written, the third already when the folder is
    // made.
    const Case cases[] = {{"no free byte", true, &TightTmpfs::fill_bytes},
                          {"no free inode", true, &TightTmpfs::fill_inodes},
                          {"no inode for the folder", false, &TightTmpfs::fill_inodes}};
    // Counts the warnings whose whole text matches, so a message about another terminal or with
    // another reason does not count.
    auto warnings = [](const std::string& id) {
        auto crumbs = logging::breadcrumbs();
        auto text = "saved output of terminal " + id + " not written: No space left on device";
        return std::count_if(crumbs.begin(), crumbs.end(),
                             [&](const Json& c) { return c["level"] == "warning" && c["message"] == text; });
    };
    // A returned value is the reason why the body could not run with its own mounts, and it
    // becomes the skip message.
    auto refused = testing_support::in_own_mounts([&] {
        // The log carries over from case to case, so the count of warnings for each terminal goes
        // up by one with every case.
        long expected = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Terminals t;
            // Declared after the terminals, so it is destroyed before them.
            TightTmpfs disk(t.fx.home().support_dir(), 4 << 20, 64);
            auto buffers = disk.path() / "buffers";
            if (c.folder) {
                fs::create_directory(buffers);
                // Terminal 1 alone has an earlier file. The quit must keep that one and must leave
                // no partial file for terminal 2.
                std::ofstream(buffers / "1.bin") << "saved before";
            }
            t.run_script("1", "echo one; exec sleep 100", 1);
            t.run_script("2", "echo two; exec sleep 100", 2);
            // The disk is filled once both terminals have printed, so each has output that the
            // quit will try to save.
            ASSERT_TRUE(t.wait_bytes(1, "one\r\n"));
            ASSERT_TRUE(t.wait_bytes(2, "two\r\n"));
            (disk.*c.fill)();
            // A failed save must not stop the quit: the call succeeds and an exit code still
            // follows.
            ASSERT_TRUE(t.fx.call("app_quit", {{"restart", false}}).ok);
            ASSERT_TRUE(t.wait([&] { return t.fx.app().exit_code().has_value(); }));
            if (c.folder) {
                EXPECT_EQ(read_file(buffers / "1.bin"), "saved before");
                EXPECT_FALSE(fs::exists(buffers / "2.bin"));
            } else {
                EXPECT_FALSE(fs::exists(buffers));
            }
            ++expected;
            EXPECT_EQ(warnings("1"), expected);
            EXPECT_EQ(warnings("2"), expected);
        }
    });
    if (refused)
        GTEST_SKIP() << *refused;
}

// A flood neither grows memory past the ring nor holds up another terminal's input.
TEST_F(SavedOutputTest, FloodStaysInTheRingAndOtherTerminalsKeepTakingInput) {
    // This program prints without end. It is detached at once, so its output goes on with no view
    // reading it.
    run_script("flood", "yes", 1);
    ASSERT_TRUE(fx.call("pty_detach", {{"id", "flood"}}).ok);
    // 200 MiB is a hundred times the ring's limit, and the marker at the end shows that all of it
    // was read.
    run_script("big", "head -c 209715200 /dev/zero; echo END", 2);
    ASSERT_TRUE(fx.call("pty_detach", {{"id", "big"}}).ok);
    run_script("echo", "exec cat", 3);
    ASSERT_TRUE(wait([&] { return scrollback("flood").size() == pty_ring::kScrollbackLimit; }));
    for (int i = 0; i < 5; ++i) {
        auto word = "ping" + std::to_string(i);
        ASSERT_TRUE(fx.call("pty_write", {{"id", "echo"}, {"data", word + "\r"}}).ok);
        // The word appears twice: the terminal echoes the typed line, then cat prints it.
        EXPECT_TRUE(wait_bytes(3, word + "\r\n" + word + "\r\n")) << word;
    }
    ASSERT_TRUE(wait([&] { return scrollback("big").ends_with("END\r\n"); }));
    auto& manager = fx.app().state<pty::PtyManager>();
    // The manager's lock guards the list of sessions and is taken before the lock of a single
    // output.
    std::lock_guard lock(manager.mutex);
    for (const char* id : {"flood", "big"}) {
        auto& shared = *manager.sessions.at(id)->output;
        std::lock_guard output_lock(shared.mutex); // "flood" is still writing
        auto& out = shared.output;
        EXPECT_EQ(out.scrollback.size(), pty_ring::kScrollbackLimit) << id;
        // The size counts the bytes held and the resident figure the memory behind them. Checking
        // both shows that a full ring keeps no more memory than its limit.
        EXPECT_LE(out.scrollback.resident(), pty_ring::kScrollbackLimit) << id;
    }
}

} // namespace
