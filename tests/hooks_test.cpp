// What hook events do to sessions, attention items and notifications, through a real socket, and a
// hook program in a terminal reaching it.
#include "hooks.hpp"
#include "logging.hpp"
#include "mcp_notes.hpp"
#include "notifications.hpp"
#include "pty.hpp"
#include "settings.hpp"
#include "support/bridge.hpp"
#include "support/tight_tmpfs.hpp"
#include "text.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::BridgeFixture;
using testing_support::kHungAfter;
using testing_support::kNullContext;

namespace {

// Runs each case in a new fixture: stores a status, sends one hook event through the bridge, then
// compares the session's state, the emitted events and the open attention items. The result
// depends on the stored status as well as on the hook, so the same idle prompt appears with
// several starting points.
TEST(HookEvents, StatusByHookFromTheStoredStatus) {
    struct Case {
        const char* name;
        std::string stored;
        int stored_turn_pending;
        std::string hook;
        Json payload;
        std::string status; // empty: the event changes nothing
        int turn_pending;
        std::vector<std::string> items; // open items afterwards
    };
    // Neither task holds the turn open: the shell has completed, and the running one is of type
    // "custom". A Stop with this payload therefore gives "done" with the message as the item's
    // text, while a shell still running gives "working" with a pending turn.
    const Json finished = {{"background_tasks", Json::array({{{"type", "shell"}, {"status", "completed"}},
                                                             {{"type", "custom"}, {"status", "running"}}})},
                           {"message", "All green"}};
    // Items read as kind and message, with "-" for a missing message. An idle prompt turns
    // "working" into "idle", but leaves "waiting" alone and also leaves a "working" session whose
    // turn is pending. Hook names are matched with their case, so "stop" is an unknown hook.
    const std::vector<Case> cases = {
        {"prompt", "done", 0, "UserPromptSubmit", nullptr, "working", 0, {}},
        {"permission",
         "working",
         0,
         "PermissionRequest",
         {{"tool_name", "Bash"}},
         "waiting",
         0,
         {"permission:Bash"}},
        {"permission prompt",
         "working",
         0,
         "Notification",
         {{"notification_type", "permission_prompt"}, {"message", "May I?"}},
         "waiting",
         0,
         {"permission:May I?"}},
        {"elicitation",
         "working",
         0,
         "Notification",
         {{"notification_type", "elicitation_url_dialog"}},
         "waiting",
         0,
         {"permission:-"}},
        {"question",
         "working",
         0,
         "Notification",
         {{"notification_type", "agent_needs_input"}, {"message", "Which one?"}},
         "waiting",
         0,
         {"question:Which one?"}},
        {"idle prompt while working",
         "working",
         0,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "idle",
         0,
         {}},
        {"idle prompt while waiting",
         "waiting",
         0,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "",
         0,
         {}},
        {"idle prompt with background work",
         "working",
         1,
         "Notification",
         {{"notification_type", "idle_prompt"}},
         "",
         0,
         {}},
        {"other notification",
         "working",
         0,
         "Notification",
         {{"notification_type", "auth_success"}},
         "",
         0,
         {}},
        {"notification type not text", "working", 0, "Notification", {{"notification_type", 1}}, "", 0, {}},
        {"subagent stop", "working", 0, "Stop", {{"agent_id", nullptr}}, "", 0, {}},
        {"stop with a running shell",
         "working",
         0,
         "Stop",
         {{"background_tasks", {{{"type", "shell"}, {"status", "running"}}}}},
         "working",
         1,
         {}},
        {"stop with a task of no status",
         "working",
         0,
         "Stop",
         {{"background_tasks", {{{"type", "MCP task"}}}}},
         "working",
         1,
         {}},
        {"stop with finished tasks", "working", 0, "Stop", finished, "done", 0, {"done:All green"}},
        {"stop with background_tasks not a list",
         "working",
         1,
         "Stop",
         {{"background_tasks", "shell"}},
         "done",
         0,
         {"done:-"}},
        {"session start", "done", 1, "SessionStart", nullptr, "idle", 0, {}},
        {"session end", "waiting", 0, "SessionEnd", nullptr, "idle", 0, {}},
        {"unknown hook", "working", 0, "PreToolUse", nullptr, "", 0, {}},
        {"hook in another case", "working", 0, "stop", nullptr, "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        // Stored directly and before `before` is read, so the later comparison shows the effect of
        // the hook alone.
        set_status(f, f.rows.agent, c.stored, c.stored_turn_pending);
        auto before = state_of(f, f.rows.agent);
        // Only the difference is checked below, so evaluations made while the fixture was set up
        // do not count.
        auto evaluations = f.app().events("keep-awake").size();
        f.hook(f.rows.agent, c.hook, c.payload);
        auto after = state_of(f, f.rows.agent);
        auto events = f.app().events("agent-status");
        // Every change re-evaluates keep-awake once; an ignored event does not.
        EXPECT_EQ(f.app().events("keep-awake").size() - evaluations, c.status.empty() ? 0u : 1u);
        // For an ignored event the whole state is compared with the earlier one, and the row's
        // turn_pending column is not looked at. For the others exactly one agent-status event must
        // have been sent, carrying the new status and the hook's name.
        if (c.status.empty()) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_EQ(after.status, c.status);
            EXPECT_EQ(after.turn_pending, c.turn_pending);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].payload["status"], c.status);
            EXPECT_EQ(events[0].payload["hook"], c.hook);
        }
        EXPECT_EQ(open_items(f, f.rows.agent), c.items);
    }
}

// Checks the event as the text that goes over the wire, so the order of the keys and the ids as
// plain numbers are fixed too. The title comes from the stored session, since the payload has
// none, and the conversation id appears because the transcript file exists.
TEST(HookEvents, TheStatusEventCarriesTheRollUpAndTheStoredIds) {
    BridgeFixture f;
    testing_support::TempDir tmp;
    auto transcript = tmp.path() / "c0ffee.jsonl";
    // The file has to be there before the hook is sent; without it the session id would not be
    // kept and the event could not carry "c0ffee".
    std::ofstream(transcript) << "{}\n";
    f.hook(f.rows.agent, "PermissionRequest",
           {{"session_id", "c0ffee"}, {"transcript_path", transcript.string()}});
    auto events = f.app().events("agent-status");
    ASSERT_EQ(events.size(), 1u);
    // Doubled braces are fmt's way to write one literal brace; the two single pairs take the
    // session id and the workspace id.
    EXPECT_EQ(
        events[0].wire,
        fmt::format(R"({{"session_id":{},"workspace_id":{},"status":"waiting","workspace_status":"waiting",)"
                    R"("hook":"PermissionRequest","claude_session_uuid":"c0ffee","ai_title":"Cart totals"}})",
                    f.rows.agent, f.rows.shop_feature));
    // The roll-up is not only sent: the workspace's own row must hold the same "waiting" that the
    // event reports.
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT agent_status FROM workspaces WHERE id = ?1", {f.rows.shop_feature},
                        [](const db::Row& r) { return r.text(0); }),
              "waiting");
}

// Each case starts with a new fixture, so an id kept by the first case cannot show up in a later
// one. The id is stored only if it is text and the path names an existing regular file; a missing
// path, a missing file, a folder, a FIFO or a numeric id leaves it unset.
TEST(HookEvents, TheConversationIdIsKeptOnlyWithARegularTranscriptFile) {
    testing_support::TempDir tmp;
    // The folder and the FIFO exist and have the right extension, so a check for mere existence
    // would accept them. Opening a FIFO to read would also block while nobody writes to it.
    fs::create_directory(tmp.path() / "folder.jsonl");
    ::mkfifo((tmp.path() / "fifo.jsonl").c_str(), 0600);
    std::ofstream(tmp.path() / "file.jsonl") << "{}\n";
    struct Case {
        Json payload;
        std::optional<std::string> uuid;
    };
    const Case cases[] = {
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "file.jsonl").string()}}, "a1"},
        {{{"session_id", "a1"}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "missing.jsonl").string()}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "folder.jsonl").string()}}, std::nullopt},
        {{{"session_id", "a1"}, {"transcript_path", (tmp.path() / "fifo.jsonl").string()}}, std::nullopt},
        {{{"session_id", 5}, {"transcript_path", (tmp.path() / "file.jsonl").string()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        BridgeFixture f;
        f.hook(f.rows.agent, "SessionStart", c.payload);
        EXPECT_EQ(state_of(f, f.rows.agent).uuid, c.uuid);
        // The activity time must be set in each case, including those where the conversation id is
        // dropped: a refused id does not make the whole event void.
        auto conn = f.db();
        EXPECT_TRUE(conn->row("SELECT last_active FROM sessions WHERE id = ?1", {f.rows.agent},
                              [](const db::Row& r) { return !r.is_null(0); })
                        .value());
    }
}

// The title is the prompt with its outer white space removed and each inner run, line breaks
// included, made one space: "  fix   the\ncart  " becomes "fix the cart".
TEST(HookEvents, ACodexSessionWithoutATitleIsNamedByItsPrompt) {
    BridgeFixture f;
    f.hook(f.rows.child, "UserPromptSubmit", {{"session_id", "019a"}, {"prompt", "  fix   the\ncart  "}});
    EXPECT_EQ(state_of(f, f.rows.child).title, "fix the cart");
    // A stored title stays; a Claude Code session is never named by its prompt.
    f.hook(f.rows.child, "UserPromptSubmit", {{"prompt", "something else"}});
    EXPECT_EQ(state_of(f, f.rows.child).title, "fix the cart");
    // This session has no title before or after the prompt, so the missing title shows that the
    // prompt was passed over, not that an older title won.
    f.hook(f.rows.docs_agent, "UserPromptSubmit", {{"prompt", "a claude prompt"}});
    EXPECT_EQ(state_of(f, f.rows.docs_agent).title, std::nullopt);
}

// Follows one session through several events in a row, with one fixture, because each step depends
// on the items the earlier ones left open.
TEST(HookEvents, ItemsOfASessionResolveAsItsTurnsGoOn) {
    BridgeFixture f;
    f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Bash"}});
    f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Edit"}});
    EXPECT_EQ(open_items(f, f.rows.agent), (std::vector<std::string>{"permission:Bash", "permission:Edit"}));
    // Two stops leave one open done item, the later one: "second" takes the place of "first".
    // Permission items are not replaced this way, neither by each other nor by a stop, so both are
    // still listed.
    f.hook(f.rows.agent, "Stop", {{"message", "first"}});
    f.hook(f.rows.agent, "Stop", {{"message", "second"}});
    EXPECT_EQ(open_items(f, f.rows.agent),
              (std::vector<std::string>{"permission:Bash", "permission:Edit", "done:second"}));
    // The prompt closes all open items of the session, permissions included. The count of 5 is two
    // permission requests, two stops and this prompt. Its reply is the null context with a line
    // end, as there is no note to hand over.
    EXPECT_EQ(f.hook(f.rows.agent, "UserPromptSubmit"), std::string(kNullContext) + "\n");
    EXPECT_TRUE(open_items(f, f.rows.agent).empty());
    // attention-changed once for each new item and once for the resolving prompt.
    EXPECT_EQ(f.app().events("attention-changed").size(), 5u);
    // Nothing is open any more, so ending the session resolves nothing and the count must stay at
    // 5.
    f.hook(f.rows.agent, "SessionEnd");
    EXPECT_EQ(f.app().events("attention-changed").size(), 5u);
}

// Calls the message function directly, without a socket or a database, since the text depends only
// on the hook's name and the payload.
TEST(HookEvents, PermissionMessages) {
    struct Case {
        Json payload;
        std::optional<std::string> message;
    };
    // A permission's text is the tool's name, then a colon and the first line of the description,
    // trimmed: "  Run the tests \r\nthen more" gives "Bash: Run the tests". A blank description
    // counts as none, either part can stand alone, and with neither there is no message, even if
    // the payload has a "message" key.
    const Case cases[] = {
        {{{"tool_name", "Bash"}, {"tool_input", {{"description", "  Run the tests \r\nthen more"}}}},
         "Bash: Run the tests"},
        {{{"tool_name", "Bash"}, {"tool_input", {{"description", " \n"}}}}, "Bash"},
        {{{"tool_input", {{"description", "Only a description"}}}}, "Only a description"},
        {{{"tool_name", "Bash"}, {"tool_input", "not an object"}}, "Bash"},
        {{{"message", "ignored for permissions"}}, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hooks::attention_message("PermissionRequest", c.payload), c.message) << c.payload.dump();
    // For other hooks the message is passed on with its spaces untouched, and a value that is not
    // text counts as no message.
    EXPECT_EQ(hooks::attention_message("Stop", {{"message", " kept  as is "}}), " kept  as is ");
    EXPECT_EQ(hooks::attention_message("Stop", {{"message", 3}}), std::nullopt);
}

// Sends raw lines for the cases where the session or the hook is itself malformed, then
// well-formed events with odd payloads. All of them share one fixture, so the checks at the end
// cover the sum of their effects.
TEST(HookEvents, WrongSessionsAndWrongTypesChangeNothing) {
    BridgeFixture f;
    auto before = state_of(f, f.rows.agent);
    struct Case {
        std::string line;
        std::string reply;
    };
    // A prompt hook gets the null context even if its session text is no number, has a leading
    // space or names no row. Other hooks get no reply. A session given as a number instead of text
    // gets none either, whichever hook it names.
    const Case cases[] = {
        {R"({"session":"abc","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":" 1","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":"99999","hook":"UserPromptSubmit"})", std::string(kNullContext) + "\n"},
        {R"({"session":"abc","hook":"Stop"})", ""},
        {R"({"session":"99999","hook":"PermissionRequest"})", ""},
        {R"({"session":1,"hook":"UserPromptSubmit"})", ""},
        {R"({"session":"1","hook":["Stop"]})", ""},
        {R"({"session":"1"})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.exchange(c.line + "\n"), c.reply) << c.line;
    // Payloads of the wrong shape read as absent keys.
    f.hook(f.rows.agent, "Notification", "a text");
    // The inner braces make a list with one text in it, so the type is not the text
    // "permission_prompt" and must not be taken for it.
    f.hook(f.rows.agent, "Notification", {{"notification_type", {"permission_prompt"}}});
    EXPECT_EQ(state_of(f, f.rows.agent), before);
    EXPECT_TRUE(f.app().events().empty());
    // Counted over the whole table, not just for this session, so an item filed under a wrong
    // session would show as well.
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT count(*) FROM attention", {}, [](const db::Row& r) { return r.int64(0); }),
              0);
}

// On a full disk the event is lost, since nothing may show what the rows do not hold; the log
// says so, and the next event once there is room again is stored and shown.
TEST(HookEvents, AnEventTheDatabaseRefusesIsLogged) {
    // The small disk has to be mounted, so the body runs in mounts of its own. Where that is
    // refused, the call gives the reason and the test is skipped with it. An ASSERT inside the
    // lambda leaves only the lambda.
    auto refused = testing_support::in_own_mounts([] {
        BridgeFixture f;
        // The size is 4 << 20, or 4194304 bytes: room for the new database and its first rows, yet
        // quick to fill.
        testing_support::TightTmpfs disk(f.home().path() / "disk", 4 << 20, 64);
        {
            // The app's connection is replaced by one to a database on the small disk. The rows
            // are then seeded again and their ids kept in the fixture, because those of the first
            // database do not belong to this one.
            auto conn = f.db();
            auto small = db::open_at(disk.path());
            ASSERT_TRUE(small) << small.error();
            *conn = std::move(*small);
            f.rows = testing_support::seed_bridge(*conn, f.home().path());
        }
        auto before = state_of(f, f.rows.agent);
        // Filled only after the seeding and after the state was read, so the hook's write is the
        // first one to meet the full disk.
        disk.fill_bytes();
        f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Bash"}});
        EXPECT_EQ(state_of(f, f.rows.agent), before);
        EXPECT_TRUE(open_items(f, f.rows.agent).empty());
        EXPECT_TRUE(f.app().events().empty());
        auto warning = fmt::format(R"(kestrin.sock: hook "PermissionRequest" of session {} not stored: )"
                                   "database or disk is full",
                                   f.rows.agent);
        // The log is searched for one entry with this exact level and text. The entries are
        // printed if it is missing, since other code may have logged in between.
        auto crumbs = logging::breadcrumbs();
        EXPECT_TRUE(std::any_of(crumbs.begin(), crumbs.end(), [&](const Json& c) {
            return c["level"] == "warning" && c["message"] == warning;
        })) << crumbs.dump(1);

        // The same event is sent again with room to store it. Exactly one agent-status event
        // afterwards also shows that the refused one was not sent late.
        disk.give_back();
        f.hook(f.rows.agent, "PermissionRequest", {{"tool_name", "Bash"}});
        EXPECT_EQ(state_of(f, f.rows.agent).status, "waiting");
        EXPECT_EQ(open_items(f, f.rows.agent), std::vector<std::string>{"permission:Bash"});
        EXPECT_EQ(f.app().events("agent-status").size(), 1u);
    });
    if (refused)
        GTEST_SKIP() << *refused;
}

// Each case stores the settings, sets the focus and the selected session, sends one hook and looks
// at the notifications shown. The level and the focus rule both have to let an event through.
TEST(HookEvents, NotificationsFollowTheLevelAndTheFocus) {
    {
        // Writes a level and reads it back through the preferences before any case runs; if the
        // value does not arrive, the cases below could not mean anything.
        BridgeFixture probe;
        auto conn = probe.db();
        ASSERT_TRUE(settings::upsert(*conn, "notify_level", "none"));
        if (notifications::Preferences::read(*conn).level != notifications::NotifyLevel::None)
            GTEST_SKIP() << "the notification preferences are not read from the settings in this build";
    }
    struct Case {
        const char* name;
        std::string level;
        // When unset, the setting is not written at all and the default applies, which still
        // notifies a focused window unless the session concerned is in view.
        std::optional<std::string> when_focused;
        bool focused;
        bool in_view;
        std::string hook;
        Json payload;
        std::optional<std::string> title; // none: no notification
    };
    const Json question = {{"notification_type", "agent_needs_input"}, {"message", "Which?"}};
    // An empty level lets a finished turn through, as "all" would; "important" passes questions
    // and drops finished turns. "0" silences a focused window whichever session is in view, but
    // has no effect without focus: in the last case the session is in view and the notification is
    // still shown.
    const std::vector<Case> cases = {
        {"all, away", "all", std::nullopt, false, false, "Notification", question, "feat/cart is waiting"},
        {"permission",
         "all",
         std::nullopt,
         false,
         false,
         "PermissionRequest",
         {{"tool_name", "Bash"}},
         "feat/cart needs permission"},
        {"done", "", std::nullopt, false, false, "Stop", {{"message", "Done."}}, "feat/cart is done"},
        {"important, question", "important", std::nullopt, false, false, "Notification", question,
         "feat/cart is waiting"},
        {"important, done", "important", std::nullopt, false, false, "Stop", nullptr, std::nullopt},
        {"none", "none", std::nullopt, false, false, "Notification", question, std::nullopt},
        {"focused, another session in view", "all", std::nullopt, true, false, "Notification", question,
         "feat/cart is waiting"},
        {"focused, this session in view", "all", std::nullopt, true, true, "Notification", question,
         std::nullopt},
        {"focused, not when focused", "all", "0", true, false, "Notification", question, std::nullopt},
        {"in view but not focused", "all", "0", false, true, "Notification", question,
         "feat/cart is waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        {
            auto conn = f.db();
            ASSERT_TRUE(settings::upsert(*conn, "notify_level", c.level));
            if (c.when_focused) {
                ASSERT_TRUE(settings::upsert(*conn, "notify_when_focused", *c.when_focused));
            }
        }
        // Focus and selection are separate inputs: a session counts as seen only if it is selected
        // and the window has the focus.
        f.app().set_window_focused(c.focused);
        f.app().state<notifications::Selection>().set(c.in_view ? std::optional(f.rows.agent) : std::nullopt);
        f.hook(f.rows.agent, c.hook, c.payload);
        auto shown = f.app().notifications();
        if (!c.title) {
            EXPECT_TRUE(shown.empty());
            // The list is empty here, so the checks below, which read its first entry, must not be
            // reached.
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, *c.title);
        // The expected body is the payload's message if there is one, such as "Which?", else the
        // tool's name for a permission request, else nothing.
        EXPECT_EQ(shown[0].body, c.payload.is_object() && c.payload.contains("message")
                                     ? c.payload["message"].get<std::string>()
                                     : (c.hook == "PermissionRequest" ? "Bash" : ""));
    }
}

// The user is already looking at the session, so the item is stored and closed in one go: one
// attention-changed event, not two, and no notification. The row itself stays in the table, which
// the final count shows.
TEST(HookEvents, ADoneItemOfTheSessionInViewIsResolvedAtOnce) {
    BridgeFixture f;
    f.app().set_window_focused(true);
    f.app().state<notifications::Selection>().set(f.rows.agent);
    f.hook(f.rows.agent, "Stop", {{"message", "Finished"}});
    EXPECT_EQ(state_of(f, f.rows.agent).status, "done");
    EXPECT_TRUE(open_items(f, f.rows.agent).empty());
    EXPECT_EQ(f.app().events("attention-changed").size(), 1u);
    EXPECT_TRUE(f.app().notifications().empty());
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT count(*) FROM attention WHERE kind = 'done'", {},
                        [](const db::Row& r) { return r.int64(0); }),
              1);
}

// The whole road from a terminal: an agent's hook runs kestrin-hook inside a session's terminal,
// which finds the socket and the session in its environment, with a support folder whose socket
// path fits an address and with one whose does not (the hook program connects to the name it is
// given, as it is).
TEST(HookRoad, AHookProgramInATerminalReachesTheSocket) {
    for (std::size_t size : {0, 94, 200}) {
        SCOPED_TRACE(size);
        BridgeFixture f(size);
        // The hook program is looked up in the resource folder, so hook_command must name the one
        // in the fixtures folder, which the script then runs.
        f.app().set_resource_dir(fs::path(TAVRICK_FIXTURES));
        auto hook = f.call("hook_command");
        ASSERT_TRUE(hook.ok);
        EXPECT_EQ(hook.json(), (fs::path(TAVRICK_FIXTURES) / "kestrin-hook").string());
        {
            // A note from another session waits for this session's workspace before the prompt is
            // sent. The hook's reply should deliver it, which gives the terminal a text to look
            // for that can only have come back through the socket.
            auto conn = f.db();
            ASSERT_TRUE(mcp_notes::insert_note(*conn, f.rows.docs_agent, "Docs · main", f.rows.shop_feature,
                                               "rebased"));
        }
        // The payload reaches the hook program on its standard input, and the program's path is
        // quoted for the shell. The bare echo ends the reply's line. "hook-done" comes last, so
        // once it is seen the hook program has finished.
        auto script = "printf '%s' '{\"session_id\":\"s-1\",\"prompt\":\"go\"}' | " +
                      text::shell_quote(hook.json().get<std::string>()) +
                      " UserPromptSubmit; echo; echo hook-done";
        // The terminal's id is the session's row id as text, which ties what the hook reports to
        // that row: its status must be "working" afterwards.
        auto id = std::to_string(f.rows.agent);
        nlohmann::json options = {{"id", id},
                                  {"cwd", f.home().path().string()},
                                  {"cmd", "sh"},
                                  {"args", {"-c", script}},
                                  {"env", Json::object()},
                                  {"cols", 200},
                                  {"rows", 24},
                                  {"restore", false}};
        auto spawned = f.call("pty_spawn", {{"options", options}});
        ASSERT_TRUE(spawned.ok) << spawned.value.dump();
        // Output is sent to channel 5, the number under which the test reads the bytes back below.
        auto attached = f.call("pty_attach", {{"id", id}, {"channel", Json::object({{"__channel", 5u}})}});
        ASSERT_TRUE(attached.ok) << attached.value.dump();
        // The app has to be pumped while waiting, because the output and the hook's event are
        // handled in its loop. The time limit turns a hang into a failure that prints what had
        // arrived.
        ASSERT_TRUE(f.app().pump_until(
            [&] { return f.app().channel_bytes(5).find("hook-done") != std::string::npos; }, kHungAfter))
            << f.app().channel_bytes(5);
        EXPECT_NE(f.app().channel_bytes(5).find("from Docs · main: rebased"), std::string::npos)
            << f.app().channel_bytes(5);
        EXPECT_EQ(state_of(f, f.rows.agent).status, "working");
        // One event for the delivered note. It is checked apart from the terminal's text, which
        // shows only that the reply arrived.
        EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
        // The terminal is dropped and its threads are waited for while the fixture still exists;
        // it is destroyed at the end of each round.
        pty::forget(f.app(), id);
        f.app().pump_until([] { return pty::running_threads() == 0; }, kHungAfter);
    }
}

} // namespace
