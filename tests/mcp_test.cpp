// The stdio MCP server (through the real executable and in process against a stand-in socket
// peer), the tool catalogue, notes between workspaces and the relay of requests to the page.
#include "mcp.hpp"
#include "support/socket_peer.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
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

Json error_reply(const Json& id, int code, const std::string& message) {
    return mcp::rpc_error(id, code, message);
}

// What the SDK never sends, fed as raw lines to `tavrick mcp`; replies come strictly in input order.
TEST(McpStdio, RawLinesGetTheirRepliesInOrderAndStandardErrorStaysEmpty) {
    TempDir tmp;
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
    auto env = testing_support::environment_without({"HOME=", "XDG_", "KESTRIN_", "TAVRICK_"});
    env.push_back("HOME=" + tmp.path().string());
    env.push_back("KESTRIN_SOCKET=" + (tmp.path() / "nobody.sock").string());
    auto run = testing_support::run_process({TAVRICK_EXECUTABLE, "mcp"}, env, input);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    auto replies = lines_of(run.out);
    ASSERT_EQ(replies.size(), expected.size()) << run.out;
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
    std::string answer; // written back verbatim; empty closes without a word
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
    limits.create_read = std::chrono::milliseconds(2000);
    Exchange slow{R"({"type":"response","id":1,"result":"made"})"
                  "\n",
                  400};
    auto r = call_through(slow, limits, "list_workspaces");
    EXPECT_EQ(r["isError"], true);
    EXPECT_TRUE(r["content"][0]["text"].get<std::string>().starts_with("no answer from Vantorel Tavrick: "))
        << r.dump();
    // create_workspace waits longer than the other tools.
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
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return response.dump() + "\n";
    });
    nlohmann::json env = {{"KESTRIN_SOCKET", peer.path().string()},
                          {"KESTRIN_SESSION", "42"},
                          {"HOME", home.path().string()},
                          {"TAVRICK_MCP_READ_MS", "500"}};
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
    EXPECT_TRUE(text(3).starts_with("no answer from Vantorel Tavrick: ")) << text(3);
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

} // namespace
