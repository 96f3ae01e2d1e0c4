// The application's answers to the agents' tool calls through a real socket, and the relay of
// create_workspace to the page.
#include "mcp_tools.hpp"
#include "support/bridge.hpp"
#include "support/support.hpp"
#include "support/workspaces.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

using testing_support::BridgeFixture;

namespace {

// ---- The application's answers ------------------------------------------------------------------

std::string error_of(const nlohmann::json& response) {
    // A response without an error becomes a text that none of the expected messages equals, and it
    // includes the whole response, so a failed comparison shows what came instead.
    return response.value("error", std::string("(no error) ") + response.dump());
}

TEST(McpAnswers, TheSessionTextMustNameASession) {
    BridgeFixture f;
    const std::string no_session = "no session id: is this agent running inside Vantorel Tavrick?";
    struct Case {
        std::string session, method, error;
    };
    // The text has to be a whole number that fits 64 signed bits: a lone sign, a leading space and
    // twenty nines all count as no id. -3 does parse and is then looked up in vain. The session is
    // checked before the method, so ping with session 12345 reports the session, and only a known
    // session gets as far as the unknown tool.
    const std::vector<Case> cases = {
        {"", "whoami", no_session},
        {"abc", "whoami", no_session},
        {"+", "whoami", no_session},
        {" 1", "whoami", no_session},
        {"99999999999999999999", "whoami", no_session},
        {"-3", "whoami", "unknown session -3: is this agent running inside Vantorel Tavrick?"},
        {"12345", "ping", "unknown session 12345: is this agent running inside Vantorel Tavrick?"},
        {std::to_string(f.rows.agent), "ping", "unknown tool `ping`"},
    };
    for (const auto& c : cases) {
        auto r = f.request(c.session, c.method);
        EXPECT_EQ(r["type"], "response");
        EXPECT_EQ(r["id"], 7);
        EXPECT_FALSE(r.contains("result"));
        EXPECT_EQ(error_of(r), c.error) << c.session;
    }
    // A plus sign is accepted when digits follow it, unlike the lone "+" above.
    EXPECT_TRUE(f.request("+" + std::to_string(f.rows.agent), "whoami").contains("result"));
}

TEST(McpAnswers, WhoamiTellsWhereTheAgentRuns) {
    BridgeFixture f;
    auto r = f.request(std::to_string(f.rows.docs_agent), "whoami")["result"];
    auto home = f.home().path().string();
    EXPECT_EQ(nlohmann::ordered_json(r["session"]).dump(),
              fmt::format(R"({{"id":{},"kind":"agent","parent_session_id":null}})", f.rows.docs_agent));
    // The Docs project has a single workspace, so there are no siblings; the answer is then an
    // empty array and not null.
    EXPECT_EQ(r["sibling_workspaces"], nlohmann::json::array());
    EXPECT_EQ(r["can_create_workspaces"], true);
    EXPECT_EQ(r["workspace"]["branch"], "main");
    EXPECT_EQ(r["project"]["key"], nullptr);
    ASSERT_EQ(r["projects"].size(), 2u);
    EXPECT_EQ(r["projects"][0], (nlohmann::json{{"id", f.rows.shop},
                                                {"key", "ZQ"},
                                                {"name", "Shop"},
                                                {"path", home + "/shop"},
                                                {"default_branch", "main"}}));

    // This session was started by another agent, which shows in its parent id and takes away the
    // right to create workspaces. It runs in the main workspace of Shop, so the feature workspace
    // is the one sibling listed and its own is left out.
    auto child = f.request(std::to_string(f.rows.child), "whoami")["result"];
    EXPECT_EQ(child["can_create_workspaces"], false);
    EXPECT_EQ(child["session"]["parent_session_id"], f.rows.agent);
    ASSERT_EQ(child["sibling_workspaces"].size(), 1u);
    EXPECT_EQ(child["sibling_workspaces"][0], (nlohmann::json{{"id", f.rows.shop_feature},
                                                              {"site", "shop-cart"},
                                                              {"branch", "feat/cart"},
                                                              {"path", home + "/shop-cart"},
                                                              {"base", "main"},
                                                              {"task_ref", nullptr},
                                                              {"agent_status", "idle"},
                                                              {"is_main", false},
                                                              {"dirty", false},
                                                              {"name", nullptr}}));
}

TEST(McpAnswers, ListWorkspacesResolvesTheProjectByKeyThenNameThenPath) {
    BridgeFixture f;
    {
        auto conn = f.db();
        // The new project's name equals the key of Shop when case is ignored. Asking for "zq"
        // therefore tells whether keys are tried before names.
        testing_support::insert(*conn,
                                "INSERT INTO projects (path, name, default_branch, profile, position) "
                                "VALUES ('/elsewhere', 'zq', 'main', 'plain', 2)",
                                {});
    }
    auto home = f.home().path().string();
    struct Case {
        nlohmann::json project; // null: no argument
        std::string name;       // the project listed, or the error
    };
    // A missing, blank or non-text argument falls back to the caller's own project instead of
    // failing. Keys and names are matched after trimming and without regard to case, so " DOCS "
    // finds Docs, but a path has to match exactly, which is why the path ending in /DOCS is
    // unknown. The error lists the known projects, with the key in brackets where there is one.
    const std::vector<Case> cases = {
        {nullptr, "Shop"},
        {"  ", "Shop"},
        {5, "Shop"},
        {"zq", "Shop"},
        {" DOCS ", "Docs"},
        {home + "/docs", "Docs"},
        {home + "/DOCS", "unknown project `" + home + "/DOCS`; known projects: Shop (ZQ), Docs, zq"},
        {"Nope", "unknown project `Nope`; known projects: Shop (ZQ), Docs, zq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project.dump());
        nlohmann::json params = nlohmann::json::object();
        if (!c.project.is_null())
            params["project"] = c.project;
        auto r = f.request(std::to_string(f.rows.agent), "list_workspaces", params);
        if (r.contains("error"))
            EXPECT_EQ(r["error"], c.name);
        else
            EXPECT_EQ(r["result"]["project"]["name"], c.name);
    }
}

TEST(McpAnswers, ListWorkspacesShowsSessionsAndChangedFiles) {
    BridgeFixture f;
    // Only the main workspace's folder is turned into a repository here. It reports one modified
    // and one untracked file, the latter as added, while the feature workspace has to carry
    // changed_files_error in place of the list without making the whole answer fail.
    auto repo = testing_support::make_repo(f.home().path() / "shop");
    testing_support::write_file(repo / "README", "changed\n");
    testing_support::write_file(repo / "new.txt", "new\n");
    auto r = f.request(std::to_string(f.rows.agent), "list_workspaces")["result"];
    ASSERT_EQ(r["workspaces"].size(), 2u);
    const auto& main = r["workspaces"][0];
    const auto& feature = r["workspaces"][1];
    EXPECT_EQ(main["is_current"], false);
    // The child session runs in the main workspace, so it is listed there and not under the agent
    // that started it.
    EXPECT_EQ(main["sessions"],
              (nlohmann::json{
                  {{"id", f.rows.child}, {"kind", "agent"}, {"agent_status", "idle"}, {"title", nullptr}}}));
    EXPECT_EQ(main["changed_files"], (nlohmann::json{{{"path", "README"}, {"status", "modified"}},
                                                     {{"path", "new.txt"}, {"status", "added"}}}));
    EXPECT_FALSE(main.contains("changed_files_error"));
    EXPECT_EQ(feature["is_current"], true);
    EXPECT_EQ(
        feature["sessions"],
        (nlohmann::json{
            {{"id", f.rows.agent}, {"kind", "agent"}, {"agent_status", "idle"}, {"title", "Cart totals"}},
            {{"id", f.rows.shell}, {"kind", "shell"}, {"agent_status", "idle"}, {"title", "build"}}}));
    EXPECT_FALSE(feature.contains("changed_files"));
    EXPECT_TRUE(feature["changed_files_error"].is_string());
    // Another project's entries are never the caller's.
    auto docs = f.request(std::to_string(f.rows.agent), "list_workspaces", {{"project", "Docs"}})["result"];
    ASSERT_EQ(docs["workspaces"].size(), 1u);
    EXPECT_EQ(docs["workspaces"][0]["is_current"], false);
}

TEST(McpAnswers, LeaveNoteChecksItsArgumentsBeforeStoring) {
    BridgeFixture f;
    auto caller = std::to_string(f.rows.agent);
    struct Case {
        nlohmann::json params;
        std::string error;
    };
    // The id has to be a JSON integer within the signed 64-bit range: 7.0, "7" and UINT64_MAX
    // count as no id at all. -1 has the right type and fails later, when the workspace is looked
    // up. Text is judged after trimming, so white space alone is the same as none.
    const std::vector<Case> cases = {
        {{{"text", "hi"}}, "workspace_id is required"},
        {{{"workspace_id", 7.0}, {"text", "hi"}}, "workspace_id is required"},
        {{{"workspace_id", "7"}, {"text", "hi"}}, "workspace_id is required"},
        {{{"workspace_id", UINT64_MAX}, {"text", "hi"}}, "workspace_id is required"},
        {{{"workspace_id", f.rows.docs_main}}, "text is required"},
        {{{"workspace_id", f.rows.docs_main}, {"text", " \n\t "}}, "text is required"},
        {{{"workspace_id", f.rows.docs_main}, {"text", 5}}, "text is required"},
        {{{"workspace_id", f.rows.docs_main}, {"text", std::string(4001, 'a')}},
         "text is longer than 4000 characters"},
        {{{"workspace_id", -1}, {"text", "hi"}}, "unknown workspace -1"},
        {{{"workspace_id", f.rows.shop_feature}, {"text", "hi"}}, "that is your own workspace"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(f.request(caller, "leave_note", c.params)), c.error) << c.params.dump();
    // Params that are not an object are treated like an empty set of arguments, so the first
    // missing one is reported.
    EXPECT_EQ(error_of(f.request(caller, "leave_note", "not an object")), "workspace_id is required");
    // A refused note must leave no trace, neither an event for the page nor a row in the table.
    EXPECT_TRUE(f.app().events("notes-changed").empty());
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT count(*) FROM notes", {}, [](const db::Row& r) { return r.int64(0); }), 0);
}

TEST(McpAnswers, LeaveNoteStoresTheTrimmedTextForAnyOtherWorkspace) {
    BridgeFixture f;
    // Each of these letters takes two bytes in UTF-8, so the text is 8000 bytes long but exactly
    // 4000 characters: the limit counts characters. The two spaces and the line feed added below
    // would make 4003, so trimming has to come before the length check.
    std::string letters;
    for (int i = 0; i < 4000; ++i)
        letters += "\u00e9";
    auto r = f.request(std::to_string(f.rows.agent), "leave_note",
                       {{"workspace_id", f.rows.docs_main}, {"text", "  " + letters + "\n"}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(
        r["result"],
        (nlohmann::json{{"note_id", r["result"]["note_id"]},
                        {"to", {{"workspace_id", f.rows.docs_main}, {"site", "docs"}, {"branch", "main"}}},
                        {"delivery", "with the next prompt submitted in that workspace"}}));
    EXPECT_EQ(f.app().events("notes-changed").size(), 1u);
    auto notes = f.call("notes_pending", {{"workspaceId", f.rows.docs_main}}).json();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["text"], letters);
    EXPECT_EQ(notes[0]["from_label"], "Shop \u00b7 feat/cart");
    EXPECT_EQ(notes[0]["from_session_id"], f.rows.agent);
    // Reading the pending list does not deliver a note; it stays undelivered until a prompt takes
    // it.
    EXPECT_EQ(notes[0]["delivered_at"], nullptr);
    // A note for a workspace of the same project is accepted too.
    EXPECT_TRUE(f.request(std::to_string(f.rows.agent), "leave_note",
                          {{"workspace_id", f.rows.shop_main}, {"text", "mind the cart"}})
                    .contains("result"));
}

// Waits for the next mcp-request beyond `seen` and answers its payload.
nlohmann::json next_relay(BridgeFixture& f, std::size_t seen) {
    // Events are kept in a growing list, so seen is both the count already handled and the index
    // of the next one: with 0 it waits for a first event and takes entry 0. On a timeout the test
    // is marked as failed and null is returned.
    if (testing_support::eventually([&] { return f.app().events("mcp-request").size() > seen; }))
        return f.app().events("mcp-request")[seen].payload;
    ADD_FAILURE() << "no mcp-request";
    return nullptr;
}

TEST(McpAnswers, CreateWorkspaceIsRelayedToThePage) {
    BridgeFixture f;
    nlohmann::json response;
    // The request blocks until the page answers, so it needs a thread of its own while the test
    // plays the page on this one.
    std::thread agent([&] {
        response = f.request(std::to_string(f.rows.agent), "create_workspace",
                             {{"project", "Docs"}, {"prompt", "go"}});
    });
    auto relayed = next_relay(f, 0);
    // The raw text is compared to fix the key order the page receives. The relay's id is chosen by
    // the application and so is read from the payload. The session, workspace and project ids are
    // those of the caller, hence Shop, although the request asks for Docs.
    EXPECT_EQ(
        f.app().events("mcp-request")[0].wire,
        fmt::format(R"({{"id":{},"method":"create_workspace","params":{{"project":"Docs","prompt":"go"}},)"
                    R"("session_id":{},"workspace_id":{},"project_id":{}}})",
                    relayed["id"].get<std::uint64_t>(), f.rows.agent, f.rows.shop_feature, f.rows.shop));
    nlohmann::json made = {{"workspace_id", 9}, {"site", "docs-x"}};
    EXPECT_EQ(f.call("mcp_respond", {{"id", relayed["id"]}, {"result", made}, {"error", nullptr}}).json(),
              nullptr);
    // The other thread writes response, so it must have ended before the value is read. Joining
    // also proves that the answer released the waiting request.
    agent.join();
    EXPECT_EQ(response["result"], made);
    // An answer for an id that no longer waits changes nothing.
    EXPECT_EQ(f.call("mcp_respond", {{"id", relayed["id"]}, {"error", "late"}}).json(), nullptr);

    EXPECT_EQ(error_of(f.request(std::to_string(f.rows.child), "create_workspace", {{"project", "Docs"}})),
              "this session was started by another agent and cannot create workspaces itself; ask the user "
              "to do it");
    // The count is still 1, so the child's request was refused by the application and never
    // reached the page.
    EXPECT_EQ(f.app().events("mcp-request").size(), 1u);
}

// ---- The relay ------------------------------------------------------------------------------------

TEST(McpRelay, TheFirstAnswerWinsAndLateOnesAreDropped) {
    struct Case {
        const char* name;
        nlohmann::json first, second; // mcp_respond arguments (without id); null: none
        mcp_tools::Answer answer;
    };
    // An error decides the outcome whatever the result holds, and an answer with neither member is
    // a success with a null value. The last case sends nothing and has to end in the timeout
    // message.
    const std::vector<Case> cases = {
        {"error with a null result",
         {{"result", nullptr}, {"error", "branch taken"}},
         nullptr,
         std::unexpected(std::string("branch taken"))},
        {"error wins over a result",
         {{"result", 1}, {"error", "no"}},
         nullptr,
         std::unexpected(std::string("no"))},
        {"neither", nlohmann::json::object(), nullptr, mcp_tools::Json(nullptr)},
        {"two answers", {{"result", "first"}}, {{"result", "second"}}, mcp_tools::Json("first")},
        {"no answer", nullptr, nullptr,
         std::unexpected(std::string("Vantorel Tavrick did not answer in time"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application for each case starts with no events and nothing waiting, which lets
        // all of them use the same id, 41.
        testing_support::AppFixture f;
        // Only the unanswered request waits out its time; answers arrive well within theirs.
        auto patience = c.first.is_null() ? std::chrono::milliseconds(300) : testing_support::kHungAfter;
        // The time limit has to be set before the thread starts, as relay waits under it.
        f.app().state<mcp_tools::Pending>().timeout_ms = patience.count();
        std::optional<mcp_tools::Answer> got;
        std::thread waiting([&] {
            got = mcp_tools::relay(f.app(), {41, "create_workspace", nullptr, 1, 2, 3});
        });
        // An answer for an id that is not waiting is dropped, so nothing may be sent before the
        // request shows up as an event. This relies on relay registering the id before it emits;
        // otherwise an early answer would be lost and the case would time out.
        while (f.app().events("mcp-request").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Both answers are sent in order while the waiting thread may or may not have woken, so
        // the second one meets either an answered entry or none. It must be dropped in both
        // situations, and the command still returns null.
        for (const auto& a : {c.first, c.second}) {
            if (a.is_null())
                continue;
            auto args = a;
            args["id"] = 41;
            EXPECT_EQ(f.call("mcp_respond", args).json(), nullptr);
        }
        waiting.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.answer);
        EXPECT_EQ(f.call("mcp_respond", {{"id", 41}, {"result", "late"}}).json(), nullptr);
        // The entry has to be gone after an answer as well as after a timeout, and late answers
        // must not bring it back; otherwise the table would grow with each request.
        EXPECT_TRUE(f.app().state<mcp_tools::Pending>().waiting.empty());
    }
}

TEST(McpRelay, WithoutAPageTheRequestIsRefusedAtOnce) {
    testing_support::AppFixture f;
    f.app().set_page_reachable(false);
    // Called on the test's own thread, with nobody to answer: the refusal has to come from relay
    // itself, as no mcp_respond will follow. The error starts with a different text from that of a
    // timeout, which tells the two apart.
    auto got = mcp_tools::relay(f.app(), {1, "create_workspace", nullptr, 1, 2, 3});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Vantorel Tavrick could not take the request: ")) << got.error();
    EXPECT_TRUE(f.app().events("mcp-request").empty());
}

} // namespace
