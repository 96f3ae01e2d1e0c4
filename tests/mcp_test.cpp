// The stdio MCP server (through the real executable and in process against a stand-in socket
// peer), the tool catalogue, notes between workspaces and the relay of requests to the page.
#include "mcp_rpc.hpp"
#include "mcp_tools.hpp"
#include "support/bridge.hpp"
#include "support/socket_peer.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"
#include "workspace_support.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::SocketPeer;
using testing_support::TempDir;

namespace {

std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    std::size_t at = 0;
    for (auto nl = out.find('\n'); nl != std::string::npos; at = nl + 1, nl = out.find('\n', at))
        lines.push_back(Json::parse(out.substr(at, nl - at)));
    EXPECT_EQ(at, out.size()) << "output does not end with a line feed";
    return lines;
}

// `tavrick mcp` fed `input`, with no application at its socket: its replies, once it has ended
// with 0 and nothing on standard error.
std::vector<Json> run_shim(const std::string& input) {
    TempDir tmp;
    auto env = testing_support::environment_without({"HOME=", "XDG_", "KESTRIN_", "TAVRICK_"});
    env.push_back("HOME=" + tmp.path().string());
    env.push_back("KESTRIN_SOCKET=" + (tmp.path() / "nobody.sock").string());
    auto run = testing_support::run_process({TAVRICK_EXECUTABLE, "mcp"}, env, input);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    return lines_of(run.out);
}

Json error_reply(const Json& id, int code, const std::string& message) {
    return mcp::rpc_error(id, code, message);
}

// What the SDK never sends, fed as raw lines to `tavrick mcp`; replies come strictly in input order.
TEST(McpStdio, RawLinesGetTheirRepliesInOrderAndStandardErrorStaysEmpty) {
    struct Case {
        std::string line;
        std::optional<Json> reply;
    };
    auto ping = [](const Json& id) { return mcp::rpc_result(id, Json::object()); };
    // The parser's own wording follows the position of the fault.
    const auto parse_error = error_reply(nullptr, -32700, "parse error: line 1, column ");
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", ping("abc")},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ping(nullptr)},
        {R"({"id":1.5,"method":"ping"})", ping(1.5)},
        {R"({"jsonrpc":"2.0","method":"nothing/served"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"([{"jsonrpc":"2.0","id":7,"method":"ping"}])", std::nullopt},
        {R"("just text")", std::nullopt},
        {"", std::nullopt},
        {" \t\u00a0 ", std::nullopt},
        {"{\"id\":2,\"method\":\"ping\"}\r", ping(2)},
        {R"({"id":3,"method":"ping"} {"id":4,"method":"ping"})", parse_error},
        {R"({"id":5,"method":"ping"}x)", parse_error},
        {"{\"id\":6,\"method\":\"p\xffng\"}", parse_error},
        {"{\"id\":", parse_error},
        {R"({"id":8,"method":"resources/list"})", error_reply(8, -32601, "method not found: resources/list")},
        {R"({"id":9})", error_reply(9, -32601, "method not found: ")},
        {R"({"id":10,"method":"tools/call"})", error_reply(10, -32602, "unknown tool ``")},
        {R"({"id":11,"method":"tools/call","params":{"name":"rm_rf"}})",
         error_reply(11, -32602, "unknown tool `rm_rf`")},
        {R"({"id":12,"method":"tools/call","params":{"name":"whoami"}})",
         mcp::rpc_result(12, mcp::tool_result("Vantorel Tavrick is not running (no socket)", true))},
    };
    std::string input;
    std::vector<Json> expected;
    for (const auto& c : cases) {
        input += c.line + "\n";
        if (c.reply)
            expected.push_back(*c.reply);
    }
    auto replies = run_shim(input);
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == parse_error) {
            EXPECT_EQ(replies[i]["id"], nullptr);
            EXPECT_EQ(replies[i]["error"]["code"], -32700);
            EXPECT_TRUE(
                replies[i]["error"]["message"].get<std::string>().starts_with("parse error: line 1, column "))
                << replies[i].dump();
        } else {
            EXPECT_EQ(replies[i].dump(), expected[i].dump()) << "reply " << i;
        }
    }
}

// Messages that ended the server (nesting, numbers past a double) or were cut at a NUL: each is a
// parse error with a short message, and the server answers on. A message refused for its depth
// alone is answered with its own id, which its sender waits for.
TEST(McpStdio, BadMessagesAreParseErrorsAndTheServerAnswersOn) {
    using testing_support::nested;
    struct Case {
        const char* name;
        std::string line;
        std::string message; // of the parse error
        Json id = nullptr;
    };
    const Case cases[] = {
        {"deep params", R"({"id":1,"method":"tools/call","params":)" + nested(100000) + "}",
         "parse error: nested deeper than 512 levels", 1},
        {"deep params in objects", R"({"id":1,"method":"ping","params":)" + nested(100000, "0", '{') + "}",
         "parse error: nested deeper than 512 levels", 1},
        {"params one level too deep", R"({"id":"p","method":"tools/call","params":)" + nested(512) + "}",
         "parse error: nested deeper than 512 levels", "p"},
        {"a deep notification", R"({"method":"notifications/x","params":)" + nested(512) + "}",
         "parse error: nested deeper than 512 levels"},
        {"deep id", R"({"id":)" + nested(100000) + R"(,"method":"ping"})",
         "parse error: nested deeper than 512 levels"},
        {"deep and unterminated", R"({"id":3,"params":)" + std::string(1000, '['),
         "parse error: nested deeper than 512 levels"},
        {"number past a double", R"({"id":1e999,"method":"ping"})",
         "parse error: line 1, column 11: number overflow parsing '1e999'"},
        {"NUL", std::string(R"({"id":1,"method":"ping"})") + '\0' + "junk",
         "parse error: line 1, column 25: a NUL byte in the text"},
    };
    std::string input;
    for (const auto& c : cases)
        input += c.line + "\n" + R"({"id":"after","method":"ping"})" + "\n";
    input += "\"" + std::string(1 << 20, 'x') + "\n";
    auto replies = run_shim(input);
    ASSERT_EQ(replies.size(), 2 * std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(replies[2 * i].dump(), error_reply(cases[i].id, -32700, cases[i].message).dump());
        EXPECT_EQ(replies[2 * i + 1].dump(), mcp::rpc_result("after", Json::object()).dump());
    }
    // A fault quoting a long line quotes its start.
    auto last = replies.back()["error"]["message"].get<std::string>();
    EXPECT_TRUE(last.starts_with("parse error: line 1, column 1048578: syntax error")) << last.substr(0, 200);
    EXPECT_LT(last.size(), 300u);
}

TEST(McpStdio, InitializeEchoesTheClientsProtocolVersionOrNamesItsOwn) {
    struct Case {
        Json params;
        Json version;
    };
    const Case cases[] = {
        {nullptr, "2025-06-18"},
        {Json{{"protocolVersion", 20250618}}, "2025-06-18"},
        {Json{{"protocolVersion", "1999-01-01"}}, "1999-01-01"},
        {Json{{"protocolVersion", ""}}, ""},
    };
    for (const auto& c : cases) {
        Json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}};
        if (!c.params.is_null())
            message["params"] = c.params;
        auto reply = mcp::handle_rpc(message, "/nonexistent", "");
        ASSERT_TRUE(reply);
        const auto& r = (*reply)["result"];
        EXPECT_EQ(r["protocolVersion"], c.version);
        EXPECT_EQ(r["capabilities"].dump(), R"({"tools":{}})");
        EXPECT_EQ(r["serverInfo"].dump(), R"({"name":"vantorel-tavrick","version":"1.20.0"})");
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo",
                                                  "instructions"}));
    }
}

TEST(McpCatalogue, FourToolsInOrderWithClosedSchemas) {
    auto tools = mcp::tool_definitions();
    EXPECT_EQ(tools.dump(), mcp::tool_definitions().dump());
    ASSERT_EQ(tools.size(), 4u);
    struct Want {
        const char* name;
        std::vector<std::string> properties;
        std::optional<std::vector<std::string>> required;
    };
    const Want want[] = {
        {"whoami", {}, std::nullopt},
        {"list_workspaces", {"project"}, std::nullopt},
        {"create_workspace",
         {"project", "branch", "ref", "prompt", "agent"},
         std::vector<std::string>{"project"}},
        {"leave_note", {"workspace_id", "text"}, std::vector<std::string>{"workspace_id", "text"}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& t = tools[i];
        SCOPED_TRACE(want[i].name);
        std::vector<std::string> keys, schema_keys, props;
        for (auto it = t.begin(); it != t.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
        EXPECT_EQ(t["name"], want[i].name);
        const auto& s = t["inputSchema"];
        for (auto it = s.begin(); it != s.end(); ++it)
            schema_keys.push_back(it.key());
        std::vector<std::string> want_keys{"type", "properties"};
        if (want[i].required)
            want_keys.push_back("required");
        want_keys.push_back("additionalProperties");
        EXPECT_EQ(schema_keys, want_keys);
        EXPECT_TRUE(s["properties"].is_object());
        EXPECT_EQ(s["additionalProperties"], false);
        for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) {
            props.push_back(it.key());
            EXPECT_EQ(it.value().begin().key(), "type");
            EXPECT_EQ(it.value()["type"], it.key() == "workspace_id" ? "integer" : "string");
            std::string last;
            for (auto f = it.value().begin(); f != it.value().end(); ++f)
                last = f.key();
            EXPECT_EQ(last, "description");
        }
        EXPECT_EQ(props, want[i].properties);
        if (want[i].required) {
            EXPECT_EQ(s["required"].get<std::vector<std::string>>(), *want[i].required);
        }
    }
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["agent"].dump(),
              R"({"type":"string","enum":["claude","codex"],"description":"Coding agent to start in the new )"
              R"(workspace; the app default when omitted"})");
}

// A tools/call through handle_rpc against a stand-in application on a real socket.
struct Exchange {
    std::string answer; // written back verbatim; empty closes without a word, SocketPeer::kHold never answers
    int delay_ms = 0;
};

Json call_through(const Exchange& e, mcp::Limits limits = {}, const std::string& tool = "whoami",
                  std::vector<std::string>* received = nullptr) {
    TempDir tmp;
    SocketPeer peer(tmp.path() / "kestrin.sock", [&](const std::string&) -> std::optional<std::string> {
        std::this_thread::sleep_for(std::chrono::milliseconds(e.delay_ms));
        if (e.answer.empty())
            return std::nullopt;
        return e.answer;
    });
    Json message = {{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", {{"b", 1}, {"a", 2}}}}}};
    auto reply = mcp::handle_rpc(message, peer.path(), "42", limits);
    if (received)
        *received = peer.lines();
    return reply ? (*reply)["result"] : Json();
}

TEST(McpStdio, AnswersOfTheApplicationBecomeToolResults) {
    struct Case {
        const char* name;
        Exchange exchange;
        std::string text;
        bool is_error;
    };
    const Case cases[] = {
        {"result",
         {R"({"type":"response","id":1,"result":{"z":1,"a":[true]}})"
          "\n"},
         "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}",
         false},
        {"string result keeps its quotes",
         {R"({"type":"response","id":9,"result":"hi"})"
          "\n"},
         "\"hi\"",
         false},
        {"neither result nor error",
         {R"({"type":"response","id":1})"
          "\n"},
         "null",
         false},
        {"null result and null error",
         {R"({"type":"response","id":1,"result":null,"error":null})"
          "\n"},
         "null",
         false},
        {"error wins",
         {R"({"type":"response","id":1,"result":{"a":1},"error":"nope"})"
          "\n"},
         "nope",
         true},
        {"no line feed before the close", {R"({"type":"x","id":"s","error":"late"})"}, "late", true},
        {"no type",
         {R"({"id":1,"result":1})"
          "\n"},
         "unreadable answer from Vantorel Tavrick: missing field `type`",
         true},
        {"key twice",
         {R"({"type":"response","id":1,"result":1,"result":2})"
          "\n"},
         "unreadable answer from Vantorel Tavrick: duplicate field `result`",
         true},
        {"error not text",
         {R"({"type":"response","id":1,"error":5})"
          "\n"},
         "unreadable answer from Vantorel Tavrick: invalid type: integer `5`, expected a string",
         true},
        {"result nested too deep",
         {R"({"type":"response","id":1,"result":)" + testing_support::nested(100000) + "}\n"},
         "unreadable answer from Vantorel Tavrick: nested deeper than 512 levels",
         true},
        {"number past a double",
         {R"({"type":"response","id":1,"result":1e999})"
          "\n"},
         "unreadable answer from Vantorel Tavrick: line 1, column 40: number overflow parsing '1e999'",
         true},
        {"closed without a word", {""}, "Vantorel Tavrick closed the connection without answering", true},
        {"blank line", {"  \n"}, "Vantorel Tavrick closed the connection without answering", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call_through(c.exchange);
        EXPECT_EQ(r.dump(), mcp::tool_result(c.text, c.is_error).dump());
    }
}

TEST(McpStdio, ASlowApplicationIsReportedWithTheReadLimitOfTheTool) {
    mcp::Limits limits;
    limits.read = std::chrono::milliseconds(100);
    limits.create_read = testing_support::kHungAfter;
    auto r = call_through({SocketPeer::kHold}, limits, "list_workspaces");
    EXPECT_EQ(r["isError"], true);
    EXPECT_TRUE(r["content"][0]["text"].get<std::string>().starts_with("no answer from Vantorel Tavrick: "))
        << r.dump();
    // create_workspace waits longer than the other tools: past their limit, for an answer.
    Exchange slow{R"({"type":"response","id":1,"result":"made"})"
                  "\n",
                  400};
    EXPECT_EQ(call_through(slow, limits, "create_workspace").dump(),
              mcp::tool_result("\"made\"", false).dump());
}

TEST(McpStdio, EachCallIsOneRequestLineWithTheNextProcessWideId) {
    std::vector<std::string> first, second;
    auto id = mcp::REQUEST_IDS.load();
    call_through({R"({"type":"response","id":0})"
                  "\n"},
                 {}, "leave_note", &first);
    call_through({R"({"type":"response","id":0})"
                  "\n"},
                 {}, "whoami", &second);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], fmt::format(R"({{"type":"request","id":{},"session":"42","method":"leave_note",)"
                                    R"("params":{{"b":1,"a":2}}}})",
                                    id));
    EXPECT_EQ(Json::parse(second[0])["id"], id + 1);
}

fs::path sdk_client() {
    return fs::path(TAVRICK_FIXTURES) / "mcp-client";
}

// Runs the official SDK client on `job` (see tests/fixtures/mcp-client/client.mjs).
nlohmann::json run_sdk(const nlohmann::json& job) {
    TempDir tmp;
    auto job_file = tmp.path() / "job.json";
    std::ofstream(job_file) << job.dump();
    auto out =
        testing_support::sh("node " + (sdk_client() / "client.mjs").string() + " < " + job_file.string());
    return nlohmann::json::parse(out);
}

TEST(McpSdk, TheOfficialClientListsAndCallsTheFourTools) {
    if (!fs::exists(sdk_client() / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << sdk_client() / "node_modules";
    TempDir home;
    SocketPeer peer(home.path() / "kestrin.sock", [](const std::string& line) -> std::optional<std::string> {
        auto request = nlohmann::json::parse(line);
        nlohmann::json response = {{"type", "response"}, {"id", request["id"]}};
        auto method = request["method"].get<std::string>();
        if (method == "whoami")
            response["result"] = {{"session", {{"id", 42}}}};
        else if (method == "list_workspaces")
            response["result"] = nlohmann::json::array();
        else if (method == "create_workspace")
            response["error"] = "unknown project `nope`; known projects: Shop (ZQ)";
        else
            return std::nullopt; // closed without a word
        return response.dump() + "\n";
    });
    nlohmann::json env = {
        {"KESTRIN_SOCKET", peer.path().string()}, {"KESTRIN_SESSION", "42"}, {"HOME", home.path().string()}};
    auto out =
        run_sdk({{"command", TAVRICK_EXECUTABLE},
                 {"args", {"mcp"}},
                 {"env", env},
                 {"calls",
                  {{{"name", "whoami"}},
                   {{"name", "list_workspaces"}, {"arguments", {{"project", "ZQ"}}}},
                   {{"name", "create_workspace"}, {"arguments", {{"project", "nope"}, {"prompt", "go"}}}},
                   {{"name", "leave_note"}, {"arguments", {{"workspace_id", 3}, {"text", "hi"}}}}}}});
    EXPECT_EQ(out["server"], (nlohmann::json{{"name", "vantorel-tavrick"}, {"version", "1.20.0"}}));
    EXPECT_EQ(out["tools"], nlohmann::json(mcp::tool_definitions()));
    EXPECT_EQ(out["stderr"], "");
    auto text = [&](int i) { return out["results"][i]["content"][0]["text"].get<std::string>(); };
    ASSERT_EQ(out["results"].size(), 4u);
    EXPECT_EQ(text(0), "{\n  \"session\": {\n    \"id\": 42\n  }\n}");
    EXPECT_EQ(text(1), "[]");
    EXPECT_EQ(out["results"][1]["isError"], false);
    EXPECT_EQ(text(2), "unknown project `nope`; known projects: Shop (ZQ)");
    EXPECT_EQ(out["results"][2]["isError"], true);
    EXPECT_EQ(text(3), "Vantorel Tavrick closed the connection without answering");
    EXPECT_EQ(out["results"][3]["isError"], true);

    auto lines = peer.lines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        auto request = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(request["id"], i + 1);
        EXPECT_EQ(request["session"], "42");
    }
    EXPECT_EQ(nlohmann::json::parse(lines[1])["params"], (nlohmann::json{{"project", "ZQ"}}));
}

TEST(McpSdk, WithoutTheApplicationToolCallsAreToolErrors) {
    if (!fs::exists(sdk_client() / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << sdk_client() / "node_modules";
    TempDir home;
    // No KESTRIN_SOCKET: the support folder's socket under HOME, where nothing listens.
    auto out = run_sdk({{"command", TAVRICK_EXECUTABLE},
                        {"args", {"mcp"}},
                        {"env", {{"HOME", home.path().string()}, {"KESTRIN_SOCKET", ""}}},
                        {"calls", {{{"name", "whoami"}}}}});
    ASSERT_EQ(out["results"].size(), 1u);
    EXPECT_EQ(out["results"][0],
              nlohmann::json(mcp::tool_result("Vantorel Tavrick is not running (no socket)", true)));
    EXPECT_EQ(out["tools"].size(), 4u);
}

// ---- The application's answers ------------------------------------------------------------------

using testing_support::BridgeFixture;

std::string error_of(const nlohmann::json& response) {
    return response.value("error", std::string("(no error) ") + response.dump());
}

TEST(McpAnswers, TheSessionTextMustNameASession) {
    BridgeFixture f;
    const std::string no_session = "no session id: is this agent running inside Vantorel Tavrick?";
    struct Case {
        std::string session, method, error;
    };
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
    EXPECT_TRUE(f.request("+" + std::to_string(f.rows.agent), "whoami").contains("result"));
}

TEST(McpAnswers, WhoamiTellsWhereTheAgentRuns) {
    BridgeFixture f;
    auto r = f.request(std::to_string(f.rows.docs_agent), "whoami")["result"];
    auto home = f.home().path().string();
    EXPECT_EQ(nlohmann::ordered_json(r["session"]).dump(),
              fmt::format(R"({{"id":{},"kind":"agent","parent_session_id":null}})", f.rows.docs_agent));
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
    auto repo = testing_support::make_repo(f.home().path() / "shop");
    testing_support::write_file(repo / "README", "changed\n");
    testing_support::write_file(repo / "new.txt", "new\n");
    auto r = f.request(std::to_string(f.rows.agent), "list_workspaces")["result"];
    ASSERT_EQ(r["workspaces"].size(), 2u);
    const auto& main = r["workspaces"][0];
    const auto& feature = r["workspaces"][1];
    EXPECT_EQ(main["is_current"], false);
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
    EXPECT_EQ(error_of(f.request(caller, "leave_note", "not an object")), "workspace_id is required");
    EXPECT_TRUE(f.app().events("notes-changed").empty());
    auto conn = f.db();
    EXPECT_EQ(conn->row("SELECT count(*) FROM notes", {}, [](const db::Row& r) { return r.int64(0); }), 0);
}

TEST(McpAnswers, LeaveNoteStoresTheTrimmedTextForAnyOtherWorkspace) {
    BridgeFixture f;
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
    EXPECT_EQ(notes[0]["delivered_at"], nullptr);
    // A note for a workspace of the same project is accepted too.
    EXPECT_TRUE(f.request(std::to_string(f.rows.agent), "leave_note",
                          {{"workspace_id", f.rows.shop_main}, {"text", "mind the cart"}})
                    .contains("result"));
}

// Waits for the next mcp-request beyond `seen` and answers its payload.
nlohmann::json next_relay(BridgeFixture& f, std::size_t seen) {
    if (testing_support::eventually([&] { return f.app().events("mcp-request").size() > seen; }))
        return f.app().events("mcp-request")[seen].payload;
    ADD_FAILURE() << "no mcp-request";
    return nullptr;
}

TEST(McpAnswers, CreateWorkspaceIsRelayedToThePage) {
    BridgeFixture f;
    nlohmann::json response;
    std::thread agent([&] {
        response = f.request(std::to_string(f.rows.agent), "create_workspace",
                             {{"project", "Docs"}, {"prompt", "go"}});
    });
    auto relayed = next_relay(f, 0);
    EXPECT_EQ(
        f.app().events("mcp-request")[0].wire,
        fmt::format(R"({{"id":{},"method":"create_workspace","params":{{"project":"Docs","prompt":"go"}},)"
                    R"("session_id":{},"workspace_id":{},"project_id":{}}})",
                    relayed["id"].get<std::uint64_t>(), f.rows.agent, f.rows.shop_feature, f.rows.shop));
    nlohmann::json made = {{"workspace_id", 9}, {"site", "docs-x"}};
    EXPECT_EQ(f.call("mcp_respond", {{"id", relayed["id"]}, {"result", made}, {"error", nullptr}}).json(),
              nullptr);
    agent.join();
    EXPECT_EQ(response["result"], made);
    // An answer for an id that no longer waits changes nothing.
    EXPECT_EQ(f.call("mcp_respond", {{"id", relayed["id"]}, {"error", "late"}}).json(), nullptr);

    EXPECT_EQ(error_of(f.request(std::to_string(f.rows.child), "create_workspace", {{"project", "Docs"}})),
              "this session was started by another agent and cannot create workspaces itself; ask the user "
              "to do it");
    EXPECT_EQ(f.app().events("mcp-request").size(), 1u);
}

// ---- The relay ------------------------------------------------------------------------------------

TEST(McpRelay, TheFirstAnswerWinsAndLateOnesAreDropped) {
    struct Case {
        const char* name;
        nlohmann::json first, second; // mcp_respond arguments (without id); null: none
        mcp::Answer answer;
    };
    const std::vector<Case> cases = {
        {"error with a null result",
         {{"result", nullptr}, {"error", "branch taken"}},
         nullptr,
         std::unexpected(std::string("branch taken"))},
        {"error wins over a result",
         {{"result", 1}, {"error", "no"}},
         nullptr,
         std::unexpected(std::string("no"))},
        {"neither", nlohmann::json::object(), nullptr, mcp::Json(nullptr)},
        {"two answers", {{"result", "first"}}, {{"result", "second"}}, mcp::Json("first")},
        {"no answer", nullptr, nullptr,
         std::unexpected(std::string("Vantorel Tavrick did not answer in time"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::AppFixture f;
        // Only the unanswered request waits out its time; answers arrive well within theirs.
        auto patience = c.first.is_null() ? std::chrono::milliseconds(300) : testing_support::kHungAfter;
        f.app().state<mcp::Pending>().timeout_ms = patience.count();
        std::optional<mcp::Answer> got;
        std::thread waiting([&] { got = mcp::relay(f.app(), {41, "create_workspace", nullptr, 1, 2, 3}); });
        while (f.app().events("mcp-request").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
        EXPECT_TRUE(f.app().state<mcp::Pending>().waiting.empty());
    }
}

TEST(McpRelay, WithoutAPageTheRequestIsRefusedAtOnce) {
    testing_support::AppFixture f;
    f.app().set_page_reachable(false);
    auto got = mcp::relay(f.app(), {1, "create_workspace", nullptr, 1, 2, 3});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Vantorel Tavrick could not take the request: ")) << got.error();
    EXPECT_TRUE(f.app().events("mcp-request").empty());
}

TEST(McpServerCommand, NamesThisExecutableAndTheSocket) {
    testing_support::AppFixture f;
    auto out = f.call("mcp_server_command");
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(out.value.dump(),
              nlohmann::ordered_json(
                  {{"command", fs::read_symlink("/proc/self/exe").string()},
                   {"args", {"mcp"}},
                   {"env", {{"KESTRIN_SOCKET", (f.home().support_dir() / "kestrin.sock").string()}}}})
                  .dump());
    unsetenv("HOME");
    auto without = f.call("mcp_server_command");
    EXPECT_EQ(without.value["env"], nlohmann::ordered_json::object());
}

// The whole road against the real executable: the SDK's client starts `tavrick mcp`, which finds
// the running application's socket in KESTRIN_SOCKET; the note it leaves arrives with a prompt.
TEST(McpRoad, TheOfficialClientReachesTheRunningApplication) {
    if (!fs::exists(sdk_client() / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << sdk_client() / "node_modules";
    testing_support::TempHome home;
    testing_support::Tavrick app(home.path());
    ASSERT_TRUE(app.ready());
    testing_support::BridgeRows rows;
    {
        auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
        ASSERT_TRUE(conn);
        rows = testing_support::seed_bridge(*conn, home.path());
    }
    auto socket = home.support_dir() / "kestrin.sock";
    auto out = run_sdk(
        {{"command", TAVRICK_EXECUTABLE},
         {"args", {"mcp"}},
         {"env",
          {{"KESTRIN_SOCKET", socket.string()},
           {"KESTRIN_SESSION", std::to_string(rows.agent)},
           {"HOME", home.path().string()}}},
         {"calls",
          {{{"name", "whoami"}},
           {{"name", "leave_note"}, {"arguments", {{"workspace_id", rows.docs_main}, {"text", "hello"}}}}}}});
    ASSERT_EQ(out["results"].size(), 2u) << out.dump();
    auto whoami = nlohmann::json::parse(out["results"][0]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(whoami["session"]["id"], rows.agent);
    EXPECT_EQ(whoami["project"]["name"], "Shop");
    EXPECT_EQ(out["results"][1]["isError"], false) << out["results"][1].dump();
    EXPECT_TRUE(app.next_equal({{"event", "notes-changed"}, {"payload", nullptr}}));

    auto line =
        nlohmann::json{{"session", std::to_string(rows.docs_agent)}, {"hook", "UserPromptSubmit"}}.dump();
    int fd = testing_support::connect_unix(socket);
    ASSERT_GE(fd, 0);
    auto reply = testing_support::exchange_unix(fd, line + "\n", std::chrono::seconds(20));
    ::close(fd);
    auto context = nlohmann::json::parse(reply)["additionalContext"].get<std::string>();
    EXPECT_NE(context.find("from Shop \u00b7 feat/cart: hello\n"), std::string::npos) << context;
    EXPECT_TRUE(app.call("app_quit", {{"restart", false}}));
    EXPECT_EQ(app.wait_exit(), 0);
}

} // namespace
