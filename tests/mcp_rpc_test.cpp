// The stdio server's JSON-RPC messages: initialize, the tool catalogue, and tool calls turned into
// request lines to a stand-in application on a real socket and its answers into tool results.
#include "mcp_rpc.hpp"
#include "support/socket_peer.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

using Json = nlohmann::ordered_json;
using testing_support::SocketPeer;
using testing_support::TempDir;

namespace {

// Calls the JSON-RPC handler inside the test process and checks its replies, mostly as dumped text
// so that key order counts as well. Initialize and the catalogue need no application. Tool calls
// go through call_through, which opens a scripted peer on a temporary socket, sends one tools/call
// to it and returns the result member of the reply. The tests vary the peer's answer, its delay
// and the read limits, and compare the outcome with what tool_result builds for the expected text
// and error flag.
TEST(McpStdio, InitializeEchoesTheClientsProtocolVersionOrNamesItsOwn) {
    struct Case {
        Json params;
        Json version;
    };
    // A version that is missing or is not text gets the server's own, while text is echoed without
    // being checked: both "1999-01-01" and the empty string come back unchanged.
    const Case cases[] = {
        {nullptr, "2025-06-18"},
        {Json{{"protocolVersion", 20250618}}, "2025-06-18"},
        {Json{{"protocolVersion", "1999-01-01"}}, "1999-01-01"},
        {Json{{"protocolVersion", ""}}, ""},
    };
    for (const auto& c : cases) {
        Json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}};
        // A null here stands for a message with no params member at all, which is not the same as
        // sending "params": null.
        if (!c.params.is_null())
            message["params"] = c.params;
        auto reply = mcp_rpc::handle_rpc(message, "/nonexistent", "");
        ASSERT_TRUE(reply);
        const auto& r = (*reply)["result"];
        EXPECT_EQ(r["protocolVersion"], c.version);
        EXPECT_EQ(r["capabilities"].dump(), R"({"tools":{}})");
        EXPECT_EQ(r["serverInfo"].dump(), R"({"name":"vantorel-tavrick","version":"1.20.0"})");
        // The JSON type keeps insertion order, so the collected keys show the order in which the
        // reply writes them.
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo",
                                                  "instructions"}));
    }
}

TEST(McpCatalogue, FourToolsInOrderWithClosedSchemas) {
    auto tools = mcp_rpc::tool_definitions();
    EXPECT_EQ(tools.dump(), mcp_rpc::tool_definitions().dump());
    ASSERT_EQ(tools.size(), 4u);
    struct Want {
        const char* name;
        std::vector<std::string> properties;
        // With nullopt the schema must not have a required key at all; an empty list would fail
        // the key comparison below.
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
        // Builds the exact key sequence for this tool: whoami gives type, properties,
        // additionalProperties, while leave_note has required before the last of these.
        std::vector<std::string> want_keys{"type", "properties"};
        if (want[i].required)
            want_keys.push_back("required");
        want_keys.push_back("additionalProperties");
        EXPECT_EQ(schema_keys, want_keys);
        // Needed for whoami, which has no properties: the loop below would also run zero times
        // over a null, so this check is what insists on an empty object.
        EXPECT_TRUE(s["properties"].is_object());
        EXPECT_EQ(s["additionalProperties"], false);
        for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) {
            props.push_back(it.key());
            EXPECT_EQ(it.value().begin().key(), "type");
            EXPECT_EQ(it.value()["type"], it.key() == "workspace_id" ? "integer" : "string");
            // After the loop this holds the final key. Together with the check on the first key it
            // pins type at the start and description at the end, and leaves room for others
            // between them, such as the enum of agent.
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

// Runs one exchange from start to end: the peer listens before the handler connects, and its
// received lines are copied out while it still exists. The arguments are given as b before a so
// that a caller can see whether their order survives. A call without a reply yields a null value,
// which no expected tool result equals.
Json call_through(const Exchange& e, mcp_rpc::Limits limits = {}, const std::string& tool = "whoami",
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
    auto reply = mcp_rpc::handle_rpc(message, peer.path(), "42", limits);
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
    // The id of an answer is not compared with that of the request, as the answer with the text id
    // "s" is accepted. An error that is not null wins over a result, and a null error counts as
    // absent. In the overflow case, column 40 is the last character of 1e999, which fills columns
    // 36 to 40 of the line.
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
        EXPECT_EQ(r.dump(), mcp_rpc::tool_result(c.text, c.is_error).dump());
    }
}

TEST(McpStdio, ASlowApplicationIsReportedWithTheReadLimitOfTheTool) {
    mcp_rpc::Limits limits;
    // The two limits are set far apart so that the outcome tells which one a tool used. The peer
    // that never answers has to be given up after 100 ms under the ordinary limit.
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
              mcp_rpc::tool_result("\"made\"", false).dump());
}

TEST(McpStdio, EachCallIsOneRequestLineWithTheNextProcessWideId) {
    std::vector<std::string> first, second;
    // The counter is shared by the whole process and other tests may have advanced it, so the
    // expected ids are taken from its present value and not from a fixed start.
    auto id = mcp_rpc::REQUEST_IDS.load();
    call_through({R"({"type":"response","id":0})"
                  "\n"},
                 {}, "leave_note", &first);
    call_through({R"({"type":"response","id":0})"
                  "\n"},
                 {}, "whoami", &second);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The first request carries the value loaded above, so the counter is advanced after it is
    // read. The arguments keep the caller's order, b before a, and the session is sent as text.
    EXPECT_EQ(first[0], fmt::format(R"({{"type":"request","id":{},"session":"42","method":"leave_note",)"
                                    R"("params":{{"b":1,"a":2}}}})",
                                    id));
    EXPECT_EQ(Json::parse(second[0])["id"], id + 1);
}

} // namespace
