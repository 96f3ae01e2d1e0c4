// The command table and the dispatcher's replies.
#include "commands.hpp"
#include "quit.hpp"
#include "support/support.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

using Json = nlohmann::json;
using app::App;
using command::Mode;
using command::Outcome;
using testing_support::AppFixture;

namespace {

// projects_has_gitignore and ws_version answer as soon as their file is read, but off the main
// thread: a stat or a read on a slow mount must not freeze the window.
const std::set<std::string> kSync = {"app_quit",  "hook_command",          "logs_path", "mcp_server_command",
                                     "pty_write", "report_frontend_error", "ws_command"};

// Written out by hand so that adding, dropping or renaming a command has to be repeated here. The
// counts in the test below change with it, and a Sync command also belongs in kSync.
const std::set<std::string> kAll = {"settings_get_all",
                                    "settings_set",
                                    "openers_list",
                                    "openers_set",
                                    "suggested_openers",
                                    "startup_files_list",
                                    "startup_files_set",
                                    "suggested_startup_files",
                                    "app_quit",
                                    "hook_command",
                                    "mcp_server_command",
                                    "logs_path",
                                    "report_frontend_error",
                                    "projects_list",
                                    "projects_add",
                                    "projects_init_git",
                                    "projects_remove",
                                    "projects_reorder",
                                    "projects_set_appearance",
                                    "projects_set_profile",
                                    "projects_set_vantorel_key",
                                    "projects_has_gitignore",
                                    "workspaces_list",
                                    "workspaces_list_hidden",
                                    "workspaces_hide",
                                    "workspaces_rename",
                                    "workspaces_refresh",
                                    "ws_create",
                                    "ws_finish",
                                    "ws_destroy",
                                    "ws_command",
                                    "ws_version",
                                    "notepads_list",
                                    "notepads_create",
                                    "notepads_save",
                                    "notepads_rename",
                                    "notepads_delete",
                                    "pty_spawn",
                                    "pty_write",
                                    "pty_resize",
                                    "pty_repaint",
                                    "pty_kill",
                                    "pty_list",
                                    "pty_busy",
                                    "pty_attach",
                                    "pty_detach",
                                    "sessions_list",
                                    "sessions_create",
                                    "sessions_delete",
                                    "sessions_rename",
                                    "sessions_reorder",
                                    "sessions_set_uuid",
                                    "sessions_set_starred",
                                    "sessions_clear_prompt",
                                    "sessions_touch",
                                    "project_commands",
                                    "package_scripts",
                                    "composer_scripts",
                                    "attention_list",
                                    "attention_resolve",
                                    "attention_resolve_session",
                                    "keep_awake_status",
                                    "keep_awake_manual",
                                    "keep_awake_dismiss",
                                    "notification_test",
                                    "notification_sound_test",
                                    "notification_sounds",
                                    "notification_permission",
                                    "notification_request_permission",
                                    "notification_open_settings",
                                    "notification_selected",
                                    "vantorel_status",
                                    "vantorel_login",
                                    "vantorel_login_cancel",
                                    "vantorel_logout",
                                    "vantorel_me",
                                    "vantorel_call",
                                    "update_check",
                                    "update_install",
                                    "prerequisites_check",
                                    "mcp_respond",
                                    "notes_pending",
                                    "worktree_hooks_status",
                                    "worktree_hooks_set",
                                    "agent_sessions_list",
                                    "agent_sessions_project",
                                    "agent_session_relocate",
                                    "diff_list",
                                    "diff_count",
                                    "diff_file",
                                    "diff_changes",
                                    "diff_commits",
                                    "diff_watch",
                                    "diff_unwatch",
                                    "merge_watch",
                                    "merge_unwatch",
                                    "workspace_merge_state",
                                    "workspace_merge_conclude",
                                    "workspace_merge_abort",
                                    "workspace_git_state",
                                    "workspace_commit",
                                    "workspace_push",
                                    "workspace_open_pr",
                                    "workspace_pr_url",
                                    "workspace_diff_summary",
                                    "open_in_app",
                                    "copy_text",
                                    "open_third_party_licenses"};

// Compares the table with the lists in both directions: a row missing from a list fails just as a
// listed name without a row does. Moving a command to another mode therefore means editing the
// list for that mode too.
TEST(CommandTable, HoldsExactlyTheCommandsWithTheirSyncSplit) {
    auto commands = commands::all_commands();
    std::set<std::string> names, sync, long_running;
    for (const auto& c : commands) {
        // `insert` reports false for a name already seen. Comparing sets alone would hide such a
        // duplicate, since the set would keep only one of the two.
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        // Rows that are neither Sync nor Long go into no list here, so a command moved to Async
        // shows up as missing from the list it left.
        if (c.mode == Mode::Sync)
            sync.insert(c.name);
        if (c.mode == Mode::Long)
            long_running.insert(c.name);
    }
    // Every row that waits on git, the workspace tool, another program or the network.
    EXPECT_EQ(long_running, (std::set<std::string>{"projects_add",
                                                   "projects_init_git",
                                                   "workspaces_refresh",
                                                   "ws_create",
                                                   "ws_finish",
                                                   "ws_destroy",
                                                   "vantorel_login",
                                                   "vantorel_me",
                                                   "vantorel_call",
                                                   "update_check",
                                                   "update_install",
                                                   "prerequisites_check",
                                                   "diff_list",
                                                   "diff_count",
                                                   "diff_file",
                                                   "diff_changes",
                                                   "diff_commits",
                                                   "merge_watch",
                                                   "workspace_merge_state",
                                                   "workspace_merge_conclude",
                                                   "workspace_merge_abort",
                                                   "workspace_git_state",
                                                   "workspace_commit",
                                                   "workspace_push",
                                                   "workspace_open_pr",
                                                   "workspace_pr_url",
                                                   "workspace_diff_summary"}));
    // The size of kAll catches a name typed twice in the list above, which the set would silently
    // merge.
    EXPECT_EQ(kAll.size(), 108u);
    EXPECT_EQ(commands.size(), 108u);
    EXPECT_EQ(names, kAll);
    EXPECT_EQ(sync, kSync);
    // The dispatcher built from the table must hold as many commands as the table has rows.
    EXPECT_EQ(testing_support::dispatcher().size(), 108u);
}

// The order within each list matters as well as the names, because keys are matched to the
// handler's parameters by position and the first failing one is the one reported.
TEST(CommandTable, BuiltRowsRecordTheirArgumentKeys) {
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& c : commands::all_commands())
        keys[c.name] = c.keys;
    EXPECT_EQ(keys["settings_set"], (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(keys["app_quit"], (std::vector<std::string>{"restart"}));
    EXPECT_EQ(keys["report_frontend_error"], (std::vector<std::string>{"message", "stack"}));
    // The longest list checked here. The keys keep the page's spelling, as in `oldPath`.
    EXPECT_EQ(keys["diff_file"], (std::vector<std::string>{"path", "scope", "file", "oldPath", "force"}));
    EXPECT_EQ(keys["mcp_respond"], (std::vector<std::string>{"id", "result", "error"}));
    EXPECT_TRUE(keys["settings_get_all"].empty());
    // Rows still to be built already carry the keys the page sends.
    EXPECT_EQ(keys["sessions_set_starred"], (std::vector<std::string>{"sessionId", "starred"}));
    EXPECT_EQ(keys["notification_selected"], (std::vector<std::string>{"sessionId"}));
}

// Names are matched byte for byte: nothing is trimmed and case is not folded, so a trailing space
// or newline is enough to make a name unknown, and the empty name is unknown too.
TEST(Dispatcher, UnknownNamesAreRejectedExactlyAsSent) {
    AppFixture f;
    for (std::string name : {"Projects_list", "projects_list ", "", "settings_get_all\n", "SETTINGS_SET"}) {
        bool replied = false;
        // For an unknown name dispatch returns false and leaves the reply callback alone, so the
        // caller has to answer the page itself.
        EXPECT_FALSE(testing_support::dispatcher().dispatch(f.app(), name, Json::object(),
                                                            [&](Outcome) { replied = true; }));
        EXPECT_FALSE(replied);
        // The same name sent through the fixture comes back as a rejection that quotes it
        // unchanged, trailing space or newline included.
        auto out = f.call(name);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.json(), Json("Command " + name + " not found"));
    }
}

// Quitting cannot be undone, so a missing or mistyped `restart` must not be read as false: the
// number 0 is refused just like the text "yes".
TEST(Dispatcher, AppQuitWithoutRestartIsRejectedAndDoesNotQuit) {
    AppFixture f;
    struct Case {
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {Json::object(),
         "invalid args `restart` for command `app_quit`: command app_quit missing required key restart"},
        {Json{{"restart", "yes"}},
         "invalid args `restart` for command `app_quit`: invalid type: string \"yes\", expected a boolean"},
        {Json{{"restart", 0}},
         "invalid args `restart` for command `app_quit`: invalid type: integer `0`, expected a boolean"},
    };
    for (const auto& c : cases) {
        auto out = f.call("app_quit", c.args);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.json(), Json(c.error));
    }
    // Checked after all three calls: neither the confirmation flag nor an exit code may be left
    // behind by a refused call.
    EXPECT_FALSE(f.app().state<quit::QuitState>().confirmed.load());
    EXPECT_FALSE(f.app().exit_code());
}

// Runs the application's own rows, so it shows that their handlers declare the right parameter
// types. `stack` is optional, so absent, null and text all pass, while 5 does not. The number 300
// for a setting is refused and not turned into the text "300".
TEST(Dispatcher, RealRowsReadTheirArgumentsStrictly) {
    AppFixture f;
    struct Case {
        const char* command;
        Json args;
        bool ok;
        // The answer on success, where nullptr stands for JSON null, or the text of the rejection.
        Json value;
    };
    const Case cases[] = {
        {"report_frontend_error", {{"message", "boom"}}, true, nullptr},
        {"report_frontend_error", {{"message", "boom"}, {"stack", nullptr}}, true, nullptr},
        {"report_frontend_error", {{"message", "boom"}, {"stack", "at x"}}, true, nullptr},
        {"report_frontend_error",
         {{"message", "boom"}, {"stack", 5}},
         false,
         "invalid args `stack` for command `report_frontend_error`: invalid type: integer `5`, expected a "
         "string"},
        {"report_frontend_error",
         {{"stack", "s"}},
         false,
         "invalid args `message` for command `report_frontend_error`: command report_frontend_error missing "
         "required key message"},
        {"settings_set",
         {{"key", "sidebar_width"}, {"value", 300}},
         false,
         "invalid args `value` for command `settings_set`: invalid type: integer `300`, expected a string"},
    };
    for (const auto& c : cases) {
        // Names the command and its arguments in a failure, since several cases share one command.
        SCOPED_TRACE(c.command + c.args.dump());
        auto out = f.call(c.command, c.args);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.json(), c.value);
    }
}

// Sync and Async differ in when and where the reply arrives. A Sync command has answered by the
// time dispatch returns. An Async one runs on another thread, and its reply waits in the main
// thread's queue until that is pumped.
TEST(Dispatcher, SyncRepliesBeforeReturningAsyncThroughTheMainQueue) {
    shell::Headless app;
    // Captured before the rows are built, because the Async handler compares its own thread with
    // this one and answers true when they differ.
    auto main_thread = std::this_thread::get_id();
    commands::Dispatcher d({
        command::row("ws_command", Mode::Sync, {}, [](App&) { return std::string("ws"); }),
        command::row("settings_get_all", Mode::Async, {},
                     [main_thread](App&) { return std::this_thread::get_id() != main_thread; }),
    });

    std::optional<Outcome> sync;
    ASSERT_TRUE(d.dispatch(app, "ws_command", Json::object(), [&](Outcome o) { sync = std::move(o); }));
    // Nothing has been pumped since the dispatch, so a value here can only come from a reply made
    // inside it.
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->value, Json("ws"));

    std::optional<Outcome> async;
    // Set inside the reply, not the handler, so it shows the thread on which the answer was
    // delivered.
    std::thread::id replied_on;
    ASSERT_TRUE(d.dispatch(app, "settings_get_all", Json::object(), [&](Outcome o) {
        replied_on = std::this_thread::get_id();
        async = std::move(o);
    }));
    // Nothing replies until the main thread runs its queue, and then on the main thread.
    EXPECT_FALSE(async);
    // Runs queued replies until the condition holds or the time limit passes, so a reply that
    // never comes fails the test and does not hang it.
    ASSERT_TRUE(app.pump_until([&] { return async.has_value(); }, testing_support::kHungAfter));
    EXPECT_EQ(replied_on, main_thread);
    EXPECT_EQ(async->value, Json(true)); // the handler ran off the main thread
}

// Forces the two calls to overlap and to finish in reverse order, so replies matched to calls by
// arrival order would be caught.
TEST(Dispatcher, CallsInFlightTogetherEachGetTheirOwnReply) {
    shell::Headless app;
    std::latch both(2);
    // Written by the reply on the main thread and read by the first handler on its own thread,
    // hence atomic.
    std::atomic<bool> second_replied{false};
    commands::Dispatcher d(
        {command::row("workspaces_refresh", Mode::Async, {"projectId"}, [&](App&, std::int64_t id) {
            // The latch opens only when two handlers have reached it. Both calls are therefore
            // under way before either can finish, which a dispatcher running one call at a time
            // could not achieve.
            both.arrive_and_wait(); // both calls are running at once
            // The first call finishes only after the second one has been answered.
            while (id == 1 && !second_replied)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The result depends on the id, so a reply given to the wrong call shows: 1 must yield
            // 10 and 2 must yield 20.
            return id * 10;
        })});
    // Changed only by replies, which run on the main thread during the pump, so it needs no lock.
    std::vector<std::pair<std::int64_t, Json>> replies;
    for (std::int64_t id : {1, 2})
        d.dispatch(app, "workspaces_refresh", Json{{"projectId", id}}, [&, id](Outcome o) {
            // `id` is captured by value because the loop variable is gone by the time the reply
            // runs. The other captures are references to locals that outlive the pump.
            replies.emplace_back(id, o.value);
            if (id == 2)
                second_replied = true;
        });
    ASSERT_TRUE(app.pump_until([&] { return replies.size() == 2; }, testing_support::kHungAfter));
    // Call 2 must come first although it was sent last: call 1 waits for the flag that is set in
    // the reply to call 2.
    EXPECT_EQ(replies[0], (std::pair<std::int64_t, Json>{2, 20}));
    EXPECT_EQ(replies[1], (std::pair<std::int64_t, Json>{1, 10}));
}

// An exception leaving a plain std::thread would end the whole process. The dispatcher must catch
// it and answer with an error object whose message holds the exception's text after a fixed
// prefix.
TEST(Dispatcher, APanickingCommandFailsAsBackgroundTask) {
    shell::Headless app;
    commands::Dispatcher d(
        {command::row("diff_list", Mode::Async, {}, [](App&) -> std::expected<int, error::AppError> {
            // Thrown instead of returned as std::unexpected, so it bypasses the handler's declared
            // error type. The answer must still have the shape of an AppError.
            throw std::runtime_error("index out of bounds");
        })});
    auto out = testing_support::call(d, app, "diff_list");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(
        out.json(),
        Json::parse(
            R"({"kind":"invalid","message":"background task failed: task panicked: index out of bounds"})"));
}

// A kind of command whose calls all wait (a clipboard that never answers, say) holds at most its
// lane's share of the threads: another kind still answers, and each waiting call runs in its turn.
TEST(Dispatcher, NoNumberOfSlowCallsOfOneKindHoldsUpAnotherKind) {
    // Sends 64 calls that block until released, waits until their lane is full, then checks that a
    // command of another kind is answered while they are all still held.
    shell::Headless app;
    std::mutex mutex; // guards open, running and most
    // Used in both directions: handlers announce that `running` has grown, and `release` announces
    // that `open` is set.
    std::condition_variable changed;
    bool open = false;
    // `running` counts the handlers inside at this moment, and `most` keeps the highest count
    // seen, which stays valid after the handlers have left.
    std::size_t running = 0, most = 0;
    commands::Dispatcher d({
        command::row("copy_text", Mode::Async, {"text"},
                     [&](App&, std::string text) {
                         std::unique_lock lock(mutex);
                         // Counts this call and updates the peak under one lock, so no overlap
                         // between two handlers can be missed.
                         most = std::max(most, ++running);
                         changed.notify_all();
                         // Waiting gives up the mutex, which lets further handlers enter and be
                         // counted. The condition is tested first, so a call that starts after the
                         // release passes straight through.
                         changed.wait(lock, [&] { return open; });
                         --running;
                         return text;
                     }),
        command::row("settings_get_all", Mode::Async, {}, [](App&) { return 1; }),
    });
    // Must not be smaller than command::kKindAtOnce, or the wait for a full lane below would never
    // end. It should be larger, so that some calls have to queue for a turn.
    constexpr std::size_t kSlow = 64;
    std::vector<Json> slow;
    // Each call carries its own number as text, so that the answers can be told apart at the end.
    for (std::size_t i = 0; i < kSlow; ++i)
        d.dispatch(app, "copy_text", Json{{"text", std::to_string(i)}},
                   [&](Outcome o) { slow.push_back(o.value); });
    // Sets `open` while holding the mutex, so a handler between testing the condition and going to
    // sleep cannot miss the wake-up.
    auto release = [&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    };
    {
        std::unique_lock lock(mutex);
        // Returns once the lane is full. No pumping is needed, since the handlers raise the count
        // on their own threads. The enclosing block then frees the mutex, which the handlers and
        // `release` both need.
        changed.wait(lock, [&] { return running >= command::kKindAtOnce; });
    }
    std::optional<Outcome> quick;
    d.dispatch(app, "settings_get_all", Json::object(), [&](Outcome o) { quick = std::move(o); });
    // Kept in a variable and checked only after `release`. An assertion that left the test here
    // would leave handlers blocked on a mutex and condition that are about to be destroyed.
    bool answered = app.pump_until([&] { return quick.has_value(); }, testing_support::kHungAfter);
    // Taken before the release, when no slow call can have finished, so it must be 0 and shows
    // that the quick answer did not wait for one.
    auto slow_answered_first = slow.size();
    release();
    // Pumps until the queued calls have had their turn as well, not just those that were running
    // when the lane opened.
    ASSERT_TRUE(app.pump_until([&] { return slow.size() == kSlow; }, testing_support::kHungAfter));
    EXPECT_TRUE(answered) << "the short command waited for the slow ones";
    EXPECT_EQ(slow_answered_first, 0u);
    // Equality checks two things: the lane was filled to its limit, and the limit held while the
    // remaining calls moved through after the release.
    EXPECT_EQ(most, command::kKindAtOnce);
    std::set<std::string> texts;
    for (const auto& v : slow)
        texts.insert(v.get<std::string>());
    // 64 different texts in 64 answers mean that no call was lost and none received another's
    // result.
    EXPECT_EQ(texts.size(), kSlow);
}

} // namespace

// The shell's answers are rendered to the page's text on the thread that ran the command, so
// that the main thread, which also takes the keyboard, neither writes nor frees a big answer:
// the text it hands on is the envelope the page parses, for every caller of a shared call and
// for a failure alike, invalid UTF-8 replaced as before.
TEST(Dispatcher, AnswersRenderedWhereTheCommandRanAreThePagesText) {
    // Sends two identical calls to a shared command and one call that fails, all asking for
    // rendered text, and compares the three envelopes. A further call without rendering shows that
    // the value is otherwise left as it is.
    shell::Headless app;
    std::thread::id main = std::this_thread::get_id();
    // Written on the thread that runs the handler and read here, hence atomic.
    std::atomic<bool> ran_off_main{false};
    commands::Dispatcher d({
        command::shared(command::row("diff_list", Mode::Async, {"path"},
                                     [&](App&, std::string path) {
                                         ran_off_main = std::this_thread::get_id() != main;
                                         // The byte E9 opens a three-byte UTF-8 sequence, but a
                                         // dot follows it, so the name is invalid UTF-8. In
                                         // rendered text it becomes the replacement character
                                         // U+FFFD, the bytes EF BF BD.
                                         std::vector<std::string> names{path + "/a.ts", "caf\xe9.txt"};
                                         return Json(names);
                                     })),
        command::row(
            "diff_file", Mode::Long, {"path"},
            [](App&, std::string) -> std::expected<int, std::string> { return std::unexpected("no"); }),
    });
    std::vector<Outcome> answers;
    // The two calls have the same arguments and may share one run. The test does not count runs;
    // it requires only that both callers get the complete text. The final `true` asks for the
    // rendered form.
    for (int i = 0; i < 2; ++i)
        d.dispatch(
            app, "diff_list", Json{{"path", "w"}}, [&](Outcome o) { answers.push_back(std::move(o)); }, true);
    d.dispatch(
        app, "diff_file", Json{{"path", "w"}}, [&](Outcome o) { answers.push_back(std::move(o)); }, true);
    ASSERT_TRUE(app.pump_until([&] { return answers.size() == 3; }, testing_support::kHungAfter));
    EXPECT_TRUE(ran_off_main);
    // The text is the value's JSON with each item of a list on a line of its own.
    auto list = std::string(R"({"ok":true,"value":[)") + "\n" + R"("w/a.ts",)" + "\n" + R"("caf)" +
                "\xef\xbf\xbd" + R"(.txt")" + "\n" + "]}";
    // A multiset because the order of arrival is not fixed and the same list text must appear
    // twice; a plain set would merge the two.
    std::multiset<std::string> texts;
    for (const auto& a : answers) {
        // A rendered answer carries only its text, the value being left null, so no large tree is
        // passed to the main thread to be freed there.
        EXPECT_TRUE(a.value.is_null()) << a.text;
        // For an answer already rendered, answer_text must give back that same text.
        EXPECT_EQ(command::answer_text(a), a.text);
        texts.insert(a.text);
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{list, list, R"({"ok":false,"value":"no"})"}));
    using Ordered = nlohmann::ordered_json;
    // These outcomes are not rendered beforehand, so answer_text has to lay them out here. Both
    // sides are parsed before comparing, so the line breaks between items do not count, only the
    // content. The samples are the awkward ones: empty and nested lists, a list inside an object,
    // null, and a string with a newline, which must stay escaped inside its quotes.
    for (const Ordered& value :
         {Ordered::array(),
          Ordered::array({Ordered::object(), Ordered::array({1, Ordered::array()}), "a\nb"}),
          Ordered{{"k", Ordered::array({1})}}, Ordered(nullptr)})
        EXPECT_EQ(Json::parse(command::answer_text(Outcome::resolve(value))),
                  Json::parse(Ordered{{"ok", true}, {"value", value}}.dump()));
    // Unrendered, as the headless shell and the tests take them, answers keep their value.
    std::optional<Outcome> plain;
    // Leaves out the last argument, so the answer arrives as a value.
    d.dispatch(app, "diff_list", Json{{"path", "v"}}, [&](Outcome o) { plain = std::move(o); });
    ASSERT_TRUE(app.pump_until([&] { return plain.has_value(); }, testing_support::kHungAfter));
    EXPECT_TRUE(plain->text.empty());
    // The raw byte E9 is still there: invalid UTF-8 is replaced when the text is rendered, not
    // when the command returns its value.
    EXPECT_EQ(plain->json(), Json::array({"v/a.ts", "caf\xe9.txt"}));
}
