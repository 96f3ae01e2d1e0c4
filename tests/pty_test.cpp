// Terminal sessions through the dispatcher: real pseudo-terminals under the login shell; and the
// output state of one terminal: forwarding to the page's channel and what counts as activity.

#include "login_shell.hpp"
#include "platform/pty.hpp"
#include "pty.hpp"
#include "pty_output.hpp"
#include "settings.hpp"
#include "support/terminals.hpp"
#include "support/xterm.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <termios.h>
#include <unistd.h>

namespace {

using testing_support::TerminalFixture;
using Json = nlohmann::json;
using testing_support::channel_arg;

// Helpers for tests that drive real programs through the dispatcher. The ones about processes and
// exits poll with a timeout, because programs, reader threads and exit events run at their own
// pace; the one about the reader looks at the manager's state under its locks.
class PtyTest : public TerminalFixture {
  protected:
    // The process id a script printed as "pid=<n>;".
    pid_t printed_pid(app::ChannelId channel) {
        // The semicolon shows that the number has arrived whole; without it a pid could be read
        // while only some of its digits were there. The result is -1 if no pid was printed, so
        // callers check it before passing it to `kill`, where -1 means every process.
        EXPECT_TRUE(wait_bytes(channel, ";"));
        std::smatch m;
        auto bytes = fx.app().channel_bytes(channel);
        if (!std::regex_search(bytes, m, std::regex("pid=([0-9]+);")))
            return -1;
        return static_cast<pid_t>(std::stoi(m[1]));
    }
    bool reaped(pid_t pid) {
        // Signal 0 sends nothing and only asks whether the process exists. A program that has
        // ended but has not been waited for still exists, so `ESRCH` shows that it was collected
        // too.
        return wait([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
    }
    // Whether the terminal's reader waits for the page to acknowledge its output.
    bool reader_held(const std::string& id) {
        auto& manager = fx.app().state<pty::PtyManager>();
        // The manager's lock is taken first and the output's second, and the first is kept so that
        // the session cannot leave the map while its output is read. `set_idle` below takes them
        // in the same order.
        std::lock_guard lock(manager.mutex);
        auto it = manager.sessions.find(id);
        if (it == manager.sessions.end())
            return false;
        std::lock_guard output_lock(it->second->output->mutex);
        return it->second->output->output.held;
    }
    // Looks for the exit event the page would get, not for the end of the process, so it also
    // shows that the event was reported.
    bool exited(const std::string& id) {
        auto all = exits();
        return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.payload["id"] == id; });
    }
    // A program printing far more than the page may hold unacknowledged, then "END", once it is
    // attached and told to start.
    void run_flood(const std::string& id, app::ChannelId channel) {
        // `read go` keeps the program silent until Enter arrives, so the flood cannot start before
        // the channel is attached. The carriage return in the next call is that Enter: the
        // terminal turns it into the line feed that `read` waits for.
        run_script(id, fmt::format("read go; head -c {} /dev/zero | tr '\\0' x; echo; echo END", kFlood),
                   channel);
        ASSERT_TRUE(fx.call("pty_write", {{"id", id}, {"data", "\r"}}).ok);
    }
    // Four times what may stay unacknowledged, so the reader has to stop before the end unless the
    // page acknowledges.
    static constexpr std::size_t kFlood = 4 * pty::kUnacknowledgedLimit;
};

// Goes through one terminal's life: input, its echo, the program's answer, and the size the
// program sees after a resize and after a repaint.
TEST_F(PtyTest, ShellEchoesInputAndFollowsResize) {
    ASSERT_TRUE(spawn(options("1", "sh")).ok);
    ASSERT_TRUE(fx.call("pty_attach", {{"id", "1"}, {"channel", channel_arg(1)}}).ok);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "echo hi\r"}}).ok);
    // The terminal echoes the command line; the program's "hi" is the second one.
    EXPECT_TRUE(wait([&] {
        auto bytes = fx.app().channel_bytes(1);
        auto first = bytes.find("hi\r\n");
        return first != std::string::npos && bytes.find("hi\r\n", first + 1) != std::string::npos;
    })) << fx.app().channel_bytes(1);

    // `stty size` prints rows before columns, so the call with 100 columns and 30 rows is expected
    // back as "30 100". `pwd` shows that the shell started in the folder it was given.
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "stty size; pwd\r"}}).ok);
    EXPECT_TRUE(wait_bytes(1, "24 80\r\n" + dir.path().string())) << fx.app().channel_bytes(1);
    ASSERT_TRUE(fx.call("pty_resize", {{"id", "1"}, {"cols", 100}, {"rows", 30}}).ok);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "stty size\r"}}).ok);
    EXPECT_TRUE(wait_bytes(1, "30 100\r\n")) << fx.app().channel_bytes(1);

    // A repaint must leave the terminal at the size it names: 99 columns here, one fewer than the
    // resize set.
    auto repaint = fx.call("pty_repaint", {{"id", "1"}, {"cols", 99}, {"rows", 30}});
    ASSERT_TRUE(repaint.ok) << repaint.value;
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "stty size\r"}}).ok);
    EXPECT_TRUE(wait_bytes(1, "30 99\r\n")) << fx.app().channel_bytes(1);
}

TEST_F(PtyTest, WritesSentBackToBackKeepTheirOrder) {
    // Echo is off, so each line comes back once, from `cat`. With echo the terminal's copies would
    // mix with those of `cat`, and the exact comparison at the end could not hold.
    run_script("1", "stty -echo; echo ready; exec cat", 1);
    ASSERT_TRUE(wait_bytes(1, "ready"));
    // Sent as fast typing sends them: every call dispatched before any is answered.
    std::string expected;
    // The callbacks hold references to this counter, so the test waits for all 400 answers before
    // it looks at the output.
    std::atomic<int> answered{0};
    constexpr int kWrites = 400;
    for (int i = 0; i < kWrites; ++i) {
        auto line = fmt::format("k{:03}\n", i);
        // `cat` returns the line feed as it came, and the terminal's output processing puts a
        // carriage return before it.
        expected += fmt::format("k{:03}\r\n", i);
        testing_support::dispatcher().dispatch(fx.app(), "pty_write", {{"id", "1"}, {"data", line}},
                                               [&](command::Outcome o) {
                                                   EXPECT_TRUE(o.ok) << o.value;
                                                   ++answered;
                                               });
    }
    ASSERT_TRUE(wait([&] { return answered.load() == kWrites; }));
    ASSERT_TRUE(wait_bytes(1, fmt::format("k{:03}\r\n", kWrites - 1))) << fx.app().channel_bytes(1);
    auto bytes = fx.app().channel_bytes(1);
    // Cutting at "k000" drops the "ready" line. Everything from there to the end must match, so a
    // lost, doubled or swapped line fails the test.
    EXPECT_EQ(bytes.substr(bytes.find("k000")), expected);
}

TEST_F(PtyTest, AKeyTypedAfterALongPasteComesAfterIt) {
    // Raw mode is needed because the paste holds no line feed: with line editing on, the terminal
    // would hold it back for the end of a line and keep only a limited length.
    run_script("1", "stty raw -echo; echo ready; exec cat", 1);
    ASSERT_TRUE(wait_bytes(1, "ready"));
    // Far more than the terminal's input buffer: the rest waits for the writer thread, and the
    // key behind it must wait too.
    std::string paste(256 * 1024, 'p');
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", paste}}).ok);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "k"}}).ok);
    // Neither "ready" nor the paste contains a "k", so the first one seen is the key. What stands
    // before it at that moment must be the complete paste.
    ASSERT_TRUE(wait_bytes(1, "k"));
    auto bytes = fx.app().channel_bytes(1);
    EXPECT_TRUE(bytes.ends_with(paste + "k")) << bytes.size();
}

// Follows the reader through a stop and its restart, and checks that the stop costs no byte,
// neither on the channel nor in the scrollback.
TEST_F(PtyTest, ReaderWaitsForThePageAndGoesOnAsItAcknowledges) {
    fx.app().hold_acknowledgements(true);
    run_flood("f", 1);
    ASSERT_TRUE(wait([&] { return reader_held("f"); }));
    auto sent = fx.app().channel_bytes(1).size();
    // The reader stops once more than the limit is unacknowledged. It sees that only after passing
    // on what it has read, so the overshoot is at most one read of `kReadSize` bytes.
    EXPECT_GT(sent, pty::kUnacknowledgedLimit);
    EXPECT_LE(sent, pty::kUnacknowledgedLimit + pty::kReadSize);
    EXPECT_FALSE(exited("f"));
    // Each poll acknowledges all that is outstanding. One round would not do: the flood is four
    // times the limit, so the reader stops again and again on the way to "END".
    ASSERT_TRUE(wait([&] {
        fx.app().acknowledge(1, fx.app().unacknowledged(1));
        return fx.app().channel_bytes(1).find("END") != std::string::npos;
    }));
    auto bytes = fx.app().channel_bytes(1);
    // Only the flood prints an "x", so the count shows that nothing was lost or sent twice.
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), 'x')), kFlood);
    EXPECT_TRUE(scrollback("f").ends_with(std::string(1000, 'x') + "\r\nEND\r\n"));
}

// A reader that waits for acknowledgements must not wait for a page that is gone. Each case brings
// a reader to its stop, ends the page's interest in one way, and expects the reader's thread to
// finish.
TEST_F(PtyTest, DetachCloseOrRemovalLetsAWaitingReaderGoOn) {
    struct Case {
        const char* name;
        std::function<void(const std::string& id, app::ChannelId channel)> release;
        // Whether the release also takes the terminal out of the manager. Only a terminal that
        // stays can still report its exit and be asked for its scrollback.
        bool removed;
    };
    std::vector<Case> cases = {
        {"detach",
         [&](const std::string& id, auto) {
             ASSERT_TRUE(fx.call("pty_detach", {{"id", id}}).ok);
         },
         false},
        {"close", [&](auto, app::ChannelId channel) { fx.app().close_channel(channel); }, false},
        {"kill",
         [&](const std::string& id, auto) {
             ASSERT_TRUE(fx.call("pty_kill", {{"id", id}}).ok);
         },
         true},
        {"forget", [&](const std::string& id, auto) { pty::forget(fx.app(), id); }, true},
    };
    fx.app().hold_acknowledgements(true);
    // Raised before each use, so each case has a channel of its own, from 11 on, and its byte
    // count is not mixed with an earlier one.
    app::ChannelId channel = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = c.name;
        run_flood(id, ++channel);
        ASSERT_TRUE(wait([&] { return reader_held(id); }));
        // Taken while the reader stands still, so it is the exact amount the page had when it let
        // go.
        auto sent = fx.app().channel_bytes(channel).size();
        c.release(id, channel);
        if (!c.removed) {
            // Recording goes on to the program's end; the page receives nothing more.
            EXPECT_TRUE(wait([&] { return exited(id); }));
            EXPECT_TRUE(wait([&] { return scrollback(id).ends_with("x\r\nEND\r\n"); }));
            // The program has ended and its last line is recorded by now, so bytes wrongly sent
            // after the release would already show here.
            EXPECT_EQ(fx.app().channel_bytes(channel).size(), sent);
            // The cases that keep their terminal remove it here, so that the thread count below
            // can fall to zero for them as well.
            pty::forget(fx.app(), id);
        }
        // A removed terminal's reader reads on to the hang-up and ends.
        EXPECT_TRUE(wait([] { return pty::running_threads() == 0; }));
    }
}

TEST_F(PtyTest, ChildEnvironmentAndStartupFiles) {
    // Written to the test's own home. The printed line shows that the file was read, and the
    // export shows that its variables reach the program.
    std::ofstream(fx.home().path() / ".zshrc") << "echo from-rc\nexport FROM_RC=yes\n";
    auto opts = options(
        "7", "sh", {"-c", "echo \"[$TERM|$COLORTERM|$KESTRIN_SESSION|$KESTRIN_SOCKET|$FROM_RC|$EXTRA]\""});
    // `COLORTERM` shows that a caller's value is the one the program sees, and the blank in "x y"
    // that a value is passed on unsplit.
    opts["env"] = {{"EXTRA", "x y"}, {"COLORTERM", "24bit"}};
    ASSERT_TRUE(spawn(opts).ok);
    ASSERT_TRUE(fx.call("pty_attach", {{"id", "7"}, {"channel", channel_arg(1)}}).ok);
    auto socket = (fx.home().support_dir() / "kestrin.sock").string();
    EXPECT_TRUE(wait_bytes(1, "[xterm-256color|24bit|7|" + socket + "|yes|x y]"))
        << fx.app().channel_bytes(1);
    auto bytes = fx.app().channel_bytes(1);
    // The startup file has to run before the program, or its exports would come too late.
    EXPECT_LT(bytes.find("from-rc"), bytes.find("[xterm"));
}

TEST_F(PtyTest, ExitCodesReachThePageAndTheList) {
    run_script("3", "exit 3", 1);
    // The shell kills itself, so there is no exit status of its own to report; such an end is
    // expected to arrive as 1.
    run_script("9", "kill -KILL $$", 2);
    ASSERT_TRUE(wait([&] { return exits().size() == 2; }));
    std::map<std::string, Json> codes;
    // Keyed by id because the two programs run side by side and may end in either order.
    for (const auto& e : exits())
        codes[e.payload["id"].get<std::string>()] = e.payload["exit_code"];
    EXPECT_EQ(codes["3"], 3);
    EXPECT_EQ(codes["9"], 1);
    // The page receives the keys in their order.
    for (const auto& e : exits())
        EXPECT_EQ(
            e.wire,
            nlohmann::ordered_json({{"id", e.payload["id"]}, {"exit_code", e.payload["exit_code"]}}).dump());
    // The first key of each row must be `id`. An object with sorted keys would begin with
    // `exit_code`, so this shows that the list keeps its own order.
    auto list = fx.call("pty_list");
    ASSERT_TRUE(list.ok);
    for (const auto& row : list.value)
        EXPECT_EQ(row.begin().key(), "id") << row.dump();
    std::map<std::string, Json> listed;
    for (const auto& row : list.value)
        listed[row["id"].get<std::string>()] = row["exit_code"];
    EXPECT_EQ(listed, codes);

    // An exited terminal takes writes without error, answers not busy and keeps its id.
    EXPECT_TRUE(fx.call("pty_write", {{"id", "3"}, {"data", "x"}}).ok);
    EXPECT_EQ(fx.call("pty_busy", {{"id", "3"}}).json(), false);
    EXPECT_EQ(spawn(options("3", "sh")).json(), "pty `3` already exists");
}

// Killing has to end the program, collect it and give the id back, without telling the page about
// an exit it asked for.
TEST_F(PtyTest, KillHangsUpTheProgramAndFreesTheId) {
    // `exec` puts `sleep` in the shell's place under the same process id, so the printed pid is
    // that of the program that has to go.
    run_script("k", "echo \"pid=$$;\"; exec sleep 100", 1);
    auto pid = printed_pid(1);
    ASSERT_GT(pid, 0);
    auto r = fx.call("pty_kill", {{"id", "k"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(fx.call("pty_list").value.empty());
    // Removed before its program ended: no exit is reported for it.
    EXPECT_TRUE(exits().empty());
    EXPECT_TRUE(spawn(options("k", "sh")).ok);
}

// Three spawns are held halfway while other commands run, and the count of answered spawns must
// still be 0 after those. A command that waited for a held start would never return, since the
// gate is opened only after them.
TEST_F(PtyTest, ASlowStartHoldsUpNoOtherTerminalNorTheQuitsSave) {
    run_script("1", "exec cat", 1);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "ping\n"}}).ok);
    ASSERT_TRUE(wait_bytes(1, "ping"));
    auto buffers = fx.home().support_dir() / "buffers";
    std::filesystem::create_directories(buffers);
    // Stands for output saved by an earlier run. Terminal "4" takes it up while starting, and the
    // save below must not lose it.
    std::ofstream(buffers / "4.bin") << "saved before";

    // Children held before their program until the gate opens: "2" starts, "3" is killed while
    // starting, "4" was restored from saved output.
    struct Gate {
        // The two ends of a pipe. Closing the write end is what opens the gate, and it is open for
        // all held children at once.
        int ends[2] = {-1, -1};
        Gate() {
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            pty::platform::set_exec_gate_for_tests(ends[0], ends[1]);
        }
        // The hook is cleared first, so that later spawns are not held. `exchange` leaves -1
        // behind, which makes the second call from the destructor do nothing.
        void open() {
            pty::platform::set_exec_gate_for_tests(-1, -1);
            if (ends[1] >= 0)
                ::close(std::exchange(ends[1], -1));
        }
        // Opens the gate here too, so that a failed ASSERT, which leaves the test early, does not
        // leave children held.
        ~Gate() {
            open();
            ::close(ends[0]);
        }
    } gate;
    std::atomic<int> answered{0};
    std::map<std::string, command::Outcome> outcomes;
    for (const auto& [id, restore] : {std::pair{"2", false}, {"3", false}, {"4", true}})
        testing_support::dispatcher().dispatch(fx.app(), "pty_spawn",
                                               {{"options", options(id, "cat", {}, restore)}},
                                               [&, id = std::string(id)](command::Outcome o) {
                                                   // The outcome is stored before the count goes up, so
                                                   // a count of 3 means that all three outcomes are in
                                                   // the map.
                                                   outcomes[id] = std::move(o);
                                                   ++answered;
                                               });
    auto& manager = fx.app().state<pty::PtyManager>();
    auto starting = [&] {
        // The map changes while spawns are under way, so even its size is read under the lock.
        std::lock_guard lock(manager.mutex);
        return manager.starting.size();
    };
    ASSERT_TRUE(wait([&] { return starting() == 3; }));
    // "4" has taken its saved output.
    ASSERT_TRUE(wait([&] {
        std::lock_guard lock(manager.mutex);
        // The wait before this one has seen all three entries, so `[]` finds "4" and does not add
        // an empty entry.
        return manager.starting["4"].restored != nullptr;
    }));

    // While they start: the list, another terminal's input, a second spawn of a starting id, a
    // kill, and the quit's save all answer.
    auto list = fx.call("pty_list");
    // A terminal that is still starting is not in the list: only "1" is, with no exit code yet.
    EXPECT_EQ(list.json(), (Json::array({{{"id", "1"}, {"exit_code", nullptr}}})));
    ASSERT_TRUE(fx.call("pty_write", {{"id", "1"}, {"data", "pong\n"}}).ok);
    ASSERT_TRUE(wait_bytes(1, "pong"));
    // The id counts as taken from the moment a spawn begins. Otherwise two starts could end up
    // under one id.
    EXPECT_EQ(spawn(options("2", "cat")).json(), "pty `2` already exists");
    EXPECT_TRUE(fx.call("pty_kill", {{"id", "3"}}).ok);
    pty::persist_all(fx.app());
    // Checked before the gate opens: had a spawn been answered by now, the commands above would
    // not have run during the starts.
    EXPECT_EQ(answered.load(), 0) << "the spawns ended before the other commands were answered";
    gate.open();
    EXPECT_NE(scrollback("1").find("pong"), std::string::npos);
    std::ifstream one(buffers / "1.bin");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(one), {}).find("pong"), std::string::npos);
    std::ifstream four(buffers / "4.bin");
    // "4" has taken its saved output but has not started its program. The save must write that
    // text again, or quitting at this moment would lose the earlier session.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(four), {}), "saved before");

    ASSERT_TRUE(wait([&] { return answered.load() == 3; }));
    // The spawn of "3" is answered as a success too, although the terminal was killed while it
    // started; the list below shows that it was not kept.
    for (const auto& [id, outcome] : outcomes)
        EXPECT_TRUE(outcome.ok) << id << ": " << outcome.value;
    std::set<std::string> ids;
    for (const auto& info : pty::list(fx.app()))
        ids.insert(info.id);
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "4"}));
    // Finished and killed starts both have to leave the map, or their ids would stay taken.
    EXPECT_EQ(starting(), 0u);
}

TEST_F(PtyTest, LateExitOfAReplacedTerminalDoesNotMarkItsSuccessor) {
    // The program ignores the hang-up, so it outlives the kill by up to a second and ends with
    // code 5 when another terminal already has its id.
    run_script("r", "trap '' HUP; echo \"pid=$$;\"; sleep 1; exit 5", 1);
    auto pid = printed_pid(1);
    ASSERT_TRUE(fx.call("pty_kill", {{"id", "r"}}).ok);
    ASSERT_TRUE(spawn(options("r", "sleep", {"100"})).ok);
    // Waits for the old program's real end, so that its exit falls into the successor's lifetime
    // before the events and the list are checked.
    EXPECT_TRUE(reaped(pid));
    fx.app().pump();
    EXPECT_TRUE(exits().empty());
    // A null exit code shows that the 5 was not written to the new terminal of the same id.
    EXPECT_EQ(fx.call("pty_list").json(), Json::parse(R"([{"id":"r","exit_code":null}])"));
}

TEST_F(PtyTest, BusyWhileACommandRunsInTheForeground) {
    ASSERT_TRUE(spawn(options("b", "sh")).ok);
    ASSERT_TRUE(fx.call("pty_attach", {{"id", "b"}, {"channel", channel_arg(1)}}).ok);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "b"}, {"data", "echo ready\r"}}).ok);
    // The "# " after the output is the shell's next prompt. Asking before it appears could find
    // the `echo` still being handled.
    ASSERT_TRUE(wait_bytes(1, "ready\r\n# "));
    EXPECT_EQ(fx.call("pty_busy", {{"id", "b"}}).json(), false);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "b"}, {"data", "sleep 5\r"}}).ok);
    EXPECT_TRUE(wait([&] { return fx.call("pty_busy", {{"id", "b"}}).value == true; }));
    // Ctrl-C: the terminal interrupts the foreground program, and the shell is in front again well
    // before the five seconds are over.
    ASSERT_TRUE(fx.call("pty_write", {{"id", "b"}, {"data", "\x03"}}).ok);
    EXPECT_TRUE(wait([&] { return fx.call("pty_busy", {{"id", "b"}}).value == false; }));
}

// Three failures at three levels: the login shell does not know the program, the folder is
// missing, and the shell itself cannot be executed. Only the first leaves a terminal behind, since
// there a shell did start.
TEST_F(PtyTest, ProgramsThatCannotStart) {
    // The login shell reports an unknown program in the terminal and exits with 127.
    ASSERT_TRUE(spawn(options("m", "no-such-program-here")).ok);
    ASSERT_TRUE(fx.call("pty_attach", {{"id", "m"}, {"channel", channel_arg(1)}}).ok);
    EXPECT_TRUE(wait([&] {
        for (const auto& e : exits())
            if (e.payload["id"] == "m")
                return e.payload["exit_code"] == 127;
        return false;
    }));
    EXPECT_TRUE(wait_bytes(1, "no-such-program-here"));

    // A folder that does not exist fails the spawn and registers nothing.
    auto opts = options("f", "sh");
    // The folder is inside the test's own directory and never created, so the error comes from the
    // missing path alone.
    opts["cwd"] = (dir.path() / "missing").string();
    auto r = spawn(opts);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("No such file or directory"), std::string::npos) << r.value;
    for (const auto& row : fx.call("pty_list").value)
        EXPECT_NE(row["id"], "f");

    // A shell that cannot be executed is reported by the terminal layer.
    auto pair = pty::platform::open(24, 80);
    ASSERT_TRUE(pair);
    // Goes to the platform layer directly, with a program path that does not exist. The failure
    // happens in the child, so it has to be carried back for `spawn` to return it as an error.
    auto child = pty::platform::spawn(*pair, {"/nonexistent/zsh", {}, "/", {}});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("No such file or directory"), std::string::npos) << child.error();
}

// An application started without standard streams gets low descriptors for the terminal and
// the exec-failure pipe; the child must still have its terminal as stdin, stdout and stderr.
TEST(PtyPlatform, ChildGetsItsTerminalWhenTheParentHasNoStandardStreams) {
    // This style starts the test program anew for the death test, so the child does not inherit a
    // process in which earlier tests have run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The standard streams are closed in a process of its own, since the test runner needs its
    // streams. With them closed no message could be printed, so each step that fails has its own
    // exit code, from 2 to 6.
    EXPECT_EXIT(
        {
            for (int fd = 0; fd < 3; ++fd)
                ::close(fd);
            auto pair = pty::platform::open(24, 80);
            if (!pair)
                ::_exit(2);
            auto reader = pair->master.reader();
            auto child = pty::platform::spawn(
                *pair, {"/bin/sh", {"-c", "read x; echo got-$x; echo err >&2"}, "/", {}});
            if (!reader || !child)
                ::_exit(3);
            auto writer = pair->master.take_writer();
            if (!writer || !writer->write_all(std::string_view("in\n")))
                ::_exit(4);
            std::string seen;
            char buffer[256];
            while (seen.find("got-in") == std::string::npos || seen.find("err") == std::string::npos) {
                // A read error or an end of output before both texts were seen ends the loop with
                // code 5. "got-in" proves stdin and stdout, "err" proves stderr.
                auto n = reader->read(buffer);
                if (!n || *n == 0)
                    ::_exit(5);
                seen.append(buffer, *n);
            }
            ::_exit(child->wait() == 0u ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each row pairs a call with the exact error the page receives, so the wording is part of what is
// tested.
TEST_F(PtyTest, UnknownTerminalsAndBadArguments) {
    struct Case {
        const char* command;
        Json args;
        Json want;
    };
    Json ch = channel_arg(4);
    // The rows with bad arguments cover a missing field, numbers outside 16 bits and wrong types.
    // An explicit null is an error for `args`, `env` and `restore`, although leaving them out is
    // accepted. In the last row the id is unknown as well, and the argument error is the one
    // reported: arguments are read before the terminal is looked up.
    std::vector<Case> cases = {
        {"pty_write", {{"id", "nope"}, {"data", "x"}}, "unknown pty `nope`"},
        {"pty_resize", {{"id", "nope"}, {"cols", 1}, {"rows", 1}}, "unknown pty `nope`"},
        {"pty_repaint", {{"id", "nope"}, {"cols", 1}, {"rows", 1}}, "unknown pty `nope`"},
        {"pty_kill", {{"id", "nope"}}, "unknown pty `nope`"},
        {"pty_attach", {{"id", "nope"}, {"channel", ch}}, "unknown pty `nope`"},
        {"pty_detach", {{"id", "nope"}}, "unknown pty `nope`"},
        {"pty_spawn",
         {{"options", {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"cols", 80}}}},
         "invalid args `options` for command `pty_spawn`: missing field `rows`"},
        {"pty_spawn",
         {{"options", {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"cols", 80}, {"rows", -1}}}},
         "invalid args `options` for command `pty_spawn`: invalid value: integer `-1`, expected u16"},
        {"pty_spawn",
         {{"options",
           {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"args", nullptr}, {"cols", 80}, {"rows", 24}}}},
         "invalid args `options` for command `pty_spawn`: invalid type: null, expected a sequence"},
        {"pty_spawn",
         {{"options",
           {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"env", nullptr}, {"cols", 80}, {"rows", 24}}}},
         "invalid args `options` for command `pty_spawn`: invalid type: null, expected a map"},
        {"pty_spawn",
         {{"options",
           {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"env", {{"A", 1}}}, {"cols", 80}, {"rows", 24}}}},
         "invalid args `options` for command `pty_spawn`: invalid type: integer `1`, expected a string"},
        {"pty_spawn",
         {{"options",
           {{"id", "x"}, {"cwd", "/"}, {"cmd", "sh"}, {"cols", 80}, {"rows", 24}, {"restore", nullptr}}}},
         "invalid args `options` for command `pty_spawn`: invalid type: null, expected a boolean"},
        {"pty_resize",
         {{"id", "nope"}, {"cols", 70000}, {"rows", 1}},
         "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : cases) {
        auto r = fx.call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.json(), c.want) << c.command;
    }
    // Asking whether an unknown terminal is busy is no error, unlike the calls above. The empty
    // list after it shows that the refused spawns registered nothing.
    EXPECT_EQ(fx.call("pty_busy", {{"id", "nope"}}).json(), false);
    EXPECT_EQ(fx.call("pty_list").json(), Json::array());
}

// The array gives the fields by position, in the order id, folder, command, arguments,
// environment, columns, rows, restore. Fewer than eight elements are refused, even when only
// fields that an object may leave out are absent along with the size.
TEST_F(PtyTest, SpawnOptionsAlsoReadAsAnArray) {
    auto r =
        spawn(Json::array({"a", dir.path().string(), "sh", {"-c", "exit 4"}, Json::object(), 80, 24, false}));
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(wait([&] { return exits().size() == 1; }));
    EXPECT_EQ(exits()[0].payload["exit_code"], 4);
    auto short_form = pty::SpawnOptions::from_json(Json::array({"a", "/", "sh"}));
    ASSERT_FALSE(short_form);
    EXPECT_EQ(short_form.error(), "invalid length 3, expected struct SpawnOptions with 8 elements");
}

// The program prints one mode sequence in two halves with a pause between them, so the modes must
// be followed across separate reads. The replay then begins with the modes in force, followed by
// the recorded output from its first byte.
TEST_F(PtyTest, AttachReplaysModesFirstAndOnlyTheLatestChannelReceives) {
    run_script(
        "m", "printf '\\033[?2004h\\033[?20'; sleep 0.2; printf '04h\\033[?1000h'; echo ready; exec cat", 1);
    ASSERT_TRUE(wait_bytes(1, "ready"));
    auto attached = fx.call("pty_attach", {{"id", "m"}, {"channel", channel_arg(2)}});
    ASSERT_TRUE(attached.ok);
    auto replay = fx.app().channel_bytes(2);
    // Nothing is unseen, because channel 1 was attached before and has been sent this output
    // already.
    EXPECT_EQ(attached.json(), (Json{{"shortened", false}, {"replay", replay.size()}, {"unseen", 0}}));
    EXPECT_TRUE(replay.starts_with("\x1b[?1000h\x1b[?2004h\x1b[?2004h\x1b[?20"))
        << testing::PrintToString(replay);
    auto before = fx.app().channel_bytes(1);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "m"}, {"data", "ping\r"}}).ok);
    // The echo and cat's copy both, so cat's copy of "ping" cannot land between those of "pong".
    EXPECT_TRUE(wait_bytes(2, "ping\r\nping\r\n"));
    // Both copies of "ping" have reached channel 2 by now, so the old channel would have grown if
    // it were still served.
    EXPECT_EQ(fx.app().channel_bytes(1), before);

    ASSERT_TRUE(fx.call("pty_detach", {{"id", "m"}}).ok);
    auto after_detach = fx.app().channel_bytes(2);
    ASSERT_TRUE(fx.call("pty_write", {{"id", "m"}, {"data", "pong\r"}}).ok);
    // Looks in the scrollback because the channel is detached: once the text is recorded there, a
    // wrongly sent copy would be on the channel too.
    EXPECT_TRUE(wait([&] { return scrollback("m").find("pong\r\npong") != std::string::npos; }));
    EXPECT_EQ(fx.app().channel_bytes(2), after_detach);
}

// Checks how long a terminal counts as active without waiting for it: the time of its last
// activity is moved back by hand.
TEST_F(PtyTest, ActivityTouchAndSilence) {
    run_script("s", "exec cat", 1);
    auto& manager = fx.app().state<pty::PtyManager>();
    // Takes both locks in the same order as `reader_held`, since the reader thread may be changing
    // the same fields.
    auto set_idle = [&](std::chrono::seconds ago) {
        std::lock_guard lock(manager.mutex);
        auto& shared = *manager.sessions.at("s")->output;
        std::lock_guard output_lock(shared.mutex);
        shared.output.last_activity = pty::Clock::now() - ago;
    };
    set_idle(std::chrono::seconds(301));
    // 301 seconds of idleness pass the threshold of 300, so the terminal is quiet. `touch` moves
    // the activity to now, and the same question then answers no.
    auto s = manager.silence("s", std::chrono::seconds(300));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->quiet);
    EXPECT_GE(s->since_activity, std::chrono::seconds(301));
    manager.touch("s");
    s = manager.silence("s", std::chrono::seconds(300));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->quiet);
    set_idle(std::chrono::seconds(400));
    // Without a threshold nothing counts as quiet, not even 400 seconds. An unknown id gives no
    // answer at all, and touching one must do nothing.
    EXPECT_FALSE(manager.silence("s", std::nullopt)->quiet);
    EXPECT_FALSE(manager.silence("nope", std::nullopt));
    manager.touch("nope");

    run_script("e", "exit 0", 2);
    ASSERT_TRUE(wait([&] { return exits().size() == 1; }));
    // A terminal whose program has ended is still listed but gives no answer either.
    EXPECT_FALSE(manager.silence("e", std::nullopt));
}

TEST(PtyInput, PendingLimitIsTheOnlyBackPressure) {
    // Two sends in a row and whether the second is accepted; a `first` of 0 means that nothing is
    // waiting before it.
    struct Case {
        std::size_t first;
        std::size_t second;
        bool accepted;
    };
    // The limit is 1 MiB waiting in total: 1 + 1,048,575 bytes meet it exactly and pass, one more
    // is refused. With nothing waiting, a single send of any size passes, here 5 MiB, so one large
    // paste is not turned away.
    std::vector<Case> cases = {
        {1, 1'048'575, true},
        {1, 1'048'576, false},
        {0, 5 * 1024 * 1024, true},
    };
    // A full pipe that nobody reads keeps the writer thread blocked on its first item.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        int fds[2];
        // Non-blocking, so that filling the pipe below ends with a failed write and does not hang
        // the test.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        pty::platform::Fd read_end(fds[0]);
        // Writes of 4096 bytes go in whole or not at all, so they can leave a gap. The single
        // bytes after them close it, and the writer thread then cannot place even one byte.
        for (std::size_t size : {4096, 1})
            while (::write(fds[1], std::string(size, 'f').data(), size) > 0) {
            }
        {
            // The input lives in a block of its own and is gone before the pipe's read end is
            // closed, so its destruction must not wait for the blocked write.
            pty::Input input(pty::platform::Writer(pty::platform::Fd(fds[1]), nullptr));
            if (c.first) {
                ASSERT_TRUE(input.send(std::string(c.first, 'a')));
            }
            auto r = input.send(std::string(c.second, 'b'));
            EXPECT_EQ(r.has_value(), c.accepted) << c.first << "+" << c.second;
            if (!c.accepted) {
                EXPECT_EQ(r.error(), "the program is not reading its input");
            } else {
                // Each accepted case has reached or passed the limit, so one more byte is refused.
                // This shows that the large single send was counted.
                auto more = input.send("c");
                ASSERT_FALSE(more);
                EXPECT_EQ(more.error(), "the program is not reading its input");
            }
        }
        read_end = pty::platform::Fd(); // the blocked write fails and the writer thread ends
        // There is no fixture here to poll with. The thread has to be gone before the next case
        // starts, or the count would cover two cases.
        auto deadline = std::chrono::steady_clock::now() + testing_support::kTerminalTimeout;
        while (pty::running_threads() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(pty::running_threads(), 0u);
    }
}

TEST(PtyInput, ClosedTerminalNoLongerTakesInput) {
    auto pair = pty::platform::open(24, 80);
    ASSERT_TRUE(pair);
    auto writer = pair->master.take_writer();
    ASSERT_TRUE(writer);
    pty::Input input(std::move(*writer));
    { auto gone = std::move(*pair); }
    // The master is gone: the writer thread fails its first write and ends.
    auto deadline = std::chrono::steady_clock::now() + testing_support::kTerminalTimeout;
    // Starts out as a success, so if the loop runs into its deadline without an error the
    // assertion after it fails.
    std::expected<void, std::string> r;
    while (std::chrono::steady_clock::now() < deadline) {
        // The first sends may still be accepted: the closed terminal is noticed only when the
        // writer thread fails a write. That is why the loop repeats the send until one is refused.
        r = input.send("x");
        if (!r)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the terminal no longer takes input");
}

// The script comes first, then the command, the number of folders, the folders and the command's
// own arguments. The count tells the script where the folders end; with none it is still passed,
// as "0", so "--resume" is not taken for a folder.
TEST(PtyLaunch, ArgumentsFollowTheLoginShellConvention) {
    pty::SpawnOptions o;
    o.cmd = "claude";
    o.args = {"--resume", "abc"};
    auto with = login_shell::login_shell_argv(pty::launch_script(), o.cmd, {"/a", "/b"}, o.args);
    EXPECT_EQ(with, (std::vector<std::string>{"-lc", std::string(pty::launch_script()), "claude", "2", "/a",
                                              "/b", "--resume", "abc"}));
    auto without = login_shell::login_shell_argv(pty::launch_script(), o.cmd, {}, o.args);
    EXPECT_EQ(without, (std::vector<std::string>{"-lc", std::string(pty::launch_script()), "claude", "0",
                                                 "--resume", "abc"}));
    // Fixes the length of the launch script and of the separator, so a change to either text shows
    // up here.
    EXPECT_EQ(pty::launch_script().size(), 92u);
    EXPECT_EQ(pty_output::kSeparator.size(), 54u);
}

using namespace std::chrono_literals;
using pty::Output;
using testing_support::lines;

// An application that records every raw message on a channel, one entry per message.
class RecordingApp final : public testing_support::QuietApp {
  public:
    // JSON messages are not recorded, only answered: tests that look at `messages` see raw bytes
    // alone.
    bool send(app::ChannelId, const nlohmann::ordered_json&) override { return !fail; }
    bool send_bytes(app::ChannelId channel, std::span<const std::byte> bytes) override {
        if (fail)
            return false;
        // Copies the bytes, because the span belongs to the caller. A failed send returns earlier
        // and leaves no entry.
        messages[channel].emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    std::map<app::ChannelId, std::vector<std::string>> messages;
    // Set to make both kinds of send report failure, as a channel whose page is gone would.
    bool fail = false;
};

TEST(PtyOutput, AttachSendsReplayAndScrollbackInOneMessageThenTheLiveStream) {
    RecordingApp app;
    Output out;
    // One sequence sets two modes. The replay below gives each its own sequence, 1 before 2004, so
    // it is built from the state and not copied from the input.
    out.modes.feed("\x1b[?2004;1h");
    out.push("abc");
    out.attach({&app, 1});
    ASSERT_EQ(app.messages[1].size(), 1u);
    EXPECT_EQ(app.messages[1][0], "\x1b[?1h\x1b[?2004habc");
    out.push("def");
    // Output after the attach is passed on unchanged in a message of its own.
    EXPECT_EQ(app.messages[1].size(), 2u);
    EXPECT_EQ(app.messages[1][1], "def");
}

// The page counts the replay's bytes off the channel: the reply must name exactly the message it
// sent, and nothing when it sent none.
// What the program printed after its start and before the first view reached no emulator: that
// view answers its queries. Restored output and the prelude were seen, and a later view sees all.
TEST(PtyOutput, TheFirstAttachNamesTheOutputNoViewWasSent) {
    struct Case {
        const char* name;
        std::string restored;
        std::string printed;
        std::optional<pty::EmulatorSize> size;
        std::optional<std::uint64_t> unseen; // none: the whole message (a tail without a prelude)
    };
    // The counts are bytes: `ESC [ c` is 3 and `ESC [ 6 n` is 4, which makes the 7 of the first
    // case. In the third the mode sequence has 8 and "ab" 2, so 10; the modes put in front of the
    // replay are not counted.
    std::vector<Case> cases = {
        {"a new program", "", "\x1b[c\x1b[6n", std::nullopt, 7},
        {"after restored output", "old \x1b[c\r\n", "\x1b[c", std::nullopt, 3},
        {"modes in front", "", "\x1b[?2004hab", std::nullopt, 10},
        {"nothing printed yet", "old\r\n", "", std::nullopt, 0},
        {"the screen's tail of a long run", "", lines(1000), pty::EmulatorSize{5, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        Output out;
        if (!c.restored.empty())
            out.push(c.restored);
        // Set between the restored output and the program's own, at the end of what is recorded so
        // far. Bytes from here on are the ones no view has had.
        out.unseen_from = out.scrollback.span().end();
        if (!c.printed.empty())
            out.push(c.printed);
        auto first = out.attach({&app, 1}, c.size);
        EXPECT_EQ(first.unseen, c.unseen.value_or(first.replay)) << c.name;
        EXPECT_LE(first.unseen, first.replay) << c.name;
        // The first attach has sent everything, so for the second nothing is unseen. Otherwise the
        // program's queries would be answered twice.
        EXPECT_EQ(out.attach({&app, 2}, c.size).unseen, 0u) << c.name;
    }
}

TEST(PtyOutput, AttachNamesTheBytesOfItsReplayMessage) {
    struct Case {
        const char* name;
        std::string modes;
        std::string output;
        std::optional<pty::EmulatorSize> size;
        bool shortened;
    };
    std::vector<Case> cases = {
        {"nothing to replay", "", "", std::nullopt, false},
        {"modes only", "\x1b[?1h", "", std::nullopt, false},
        {"modes and output", "\x1b[?2004h", "\x1b[?2004habc", std::nullopt, false},
        {"the screen's tail", "", lines(1000), pty::EmulatorSize{5, 0}, true},
    };
    for (const auto& c : cases) {
        RecordingApp app;
        Output out;
        out.modes.feed(c.modes);
        if (!c.output.empty())
            out.push(c.output);
        auto attached = out.attach({&app, 1}, c.size);
        // A marker after the attach. It must be the last message, so with two messages the first
        // is the replay, and with one there was no replay.
        out.push("live");
        const auto& sent = app.messages[1];
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent.back(), "live") << c.name;
        EXPECT_EQ(attached.replay, sent.size() == 2 ? sent[0].size() : 0u) << c.name;
        // An attach with nothing to replay must send no message at all, not an empty one: the page
        // would be told of 0 bytes and still receive something.
        EXPECT_EQ(sent.size(), attached.replay > 0 ? 2u : 1u) << c.name;
        EXPECT_EQ(attached.shortened, c.shortened) << c.name;
    }
}

// Channel 1 has "one" from the live stream, channel 2 has it from its replay. "two" reaches only
// channel 2, since an output has one channel at a time.
TEST(PtyOutput, EmptyAttachSendsNothingAndSecondAttachTakesOver) {
    RecordingApp app;
    Output out;
    out.attach({&app, 1});
    EXPECT_TRUE(app.messages[1].empty());
    out.push("one");
    out.attach({&app, 2});
    out.push("two");
    EXPECT_EQ(app.messages[1], (std::vector<std::string>{"one"}));
    EXPECT_EQ(app.messages[2], (std::vector<std::string>{"one", "two"}));
}

TEST(PtyOutput, FailedSendDetachesButRecordingGoesOn) {
    RecordingApp app;
    Output out;
    out.attach({&app, 1});
    app.fail = true;
    out.push("lost");
    // The first failed send gives the channel up. Sending works again afterwards, but "kept" is
    // still not sent: only a new attach brings a channel back.
    EXPECT_FALSE(out.channel.has_value());
    app.fail = false;
    out.push("kept");
    EXPECT_TRUE(app.messages[1].empty());
    // Recording does not depend on the channel, so the text whose send failed is there for the
    // next replay.
    EXPECT_EQ(out.scrollback.contents(), "lostkept");
}

// `push` answers true only when it ends a quiet spell. Inside the mute window output is noted as
// output but not as activity, and the quiet stays.
TEST(PtyOutput, MuteWindowAndQuietDecideWhatCountsAsActivity) {
    Output out;
    auto t0 = pty::Clock::now();
    out.quiet = true;
    out.mute_until = t0 + 1s;
    EXPECT_FALSE(out.push("redraw", t0 + 500ms));
    EXPECT_EQ(out.last_output, t0 + 500ms);
    EXPECT_NE(out.last_activity, t0 + 500ms);
    EXPECT_TRUE(out.quiet);
    // The window ends at `mute_until` itself: output exactly one second in already counts. It ends
    // the quiet, so the push a second later returns false until `quiet` is set again.
    EXPECT_TRUE(out.push("real", t0 + 1s));
    EXPECT_EQ(out.last_activity, t0 + 1s);
    EXPECT_FALSE(out.push("more", t0 + 2s));
    out.quiet = true;
    EXPECT_TRUE(out.push("again", t0 + 3s));
}

TEST(PtyOutput, AttachWithTheEmulatorsSizeSendsOnlyTheTailItNeeds) {
    RecordingApp app;
    Output out;
    out.modes.feed("\x1b[?2004h");
    // The mode is switched on in the very first bytes, which the shortened replay leaves out, so
    // it has to come from the tracked modes put in front.
    out.push("\x1b[?2004h" + lines(1000));
    EXPECT_TRUE(out.attach({&app, 1}, pty::EmulatorSize{5, 30}).shortened);
    ASSERT_EQ(app.messages[1].size(), 1u);
    const auto& replay = app.messages[1][0];
    EXPECT_TRUE(replay.starts_with("\x1b[?2004h")) << replay.substr(0, 20);
    EXPECT_TRUE(replay.ends_with("line 999\r\n"));
    // A thousand lines shrink to less than a thousand bytes, for an emulator of 5 rows and 30
    // lines of scrollback.
    EXPECT_LT(replay.size(), 1000u);
}

} // namespace
