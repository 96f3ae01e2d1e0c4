// The stdio MCP server: the real executable fed raw lines and driven by the official client, with a
// stand-in socket peer or the running application, and how agents start it.
#include "mcp_rpc.hpp"
#include "support/bridge.hpp"
#include "support/socket_peer.hpp"
#include "support/support.hpp"
#include "support/tavrick.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::SocketPeer;
using testing_support::TempDir;

namespace {

std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    std::size_t at = 0;
    // The variable at marks the start of the unread rest. For "{}\n[]\n" the line feeds are at 2
    // and 5, so at becomes 3 and then 6, which equals the size. An unterminated last line would
    // leave it short of the size and fail the check below.
    for (auto nl = out.find('\n'); nl != std::string::npos; at = nl + 1, nl = out.find('\n', at))
        lines.push_back(Json::parse(out.substr(at, nl - at)));
    EXPECT_EQ(at, out.size()) << "output does not end with a line feed";
    return lines;
}

// `tavrick mcp` fed `input`, with no application at its socket: its replies, once it has ended
// with 0 and nothing on standard error.
std::vector<Json> run_shim(const std::string& input) {
    TempDir tmp;
    // Inherited values are removed first, because a developer's own HOME or socket variable could
    // lead the server to an application that is really running.
    auto env = testing_support::environment_without({"HOME=", "XDG_", "KESTRIN_", "TAVRICK_"});
    env.push_back("HOME=" + tmp.path().string());
    env.push_back("KESTRIN_SOCKET=" + (tmp.path() / "nobody.sock").string());
    auto run = testing_support::run_process({TAVRICK_EXECUTABLE, "mcp"}, env, input);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    return lines_of(run.out);
}

Json error_reply(const Json& id, int code, const std::string& message) {
    return mcp_rpc::rpc_error(id, code, message);
}

// What the SDK never sends, fed as raw lines to `tavrick mcp`; replies come strictly in input order.
TEST(McpStdio, RawLinesGetTheirRepliesInOrderAndStandardErrorStaysEmpty) {
    struct Case {
        std::string line;
        std::optional<Json> reply;
    };
    auto ping = [](const Json& id) { return mcp_rpc::rpc_result(id, Json::object()); };
    // The parser's own wording follows the position of the fault.
    const auto parse_error = error_reply(nullptr, -32700, "parse error: line 1, column ");
    // A reply depends on the id member being present: a null id is answered, a missing one is not.
    // Arrays, plain strings and blank lines, a no-break space included, are passed over in
    // silence. A missing jsonrpc member and a trailing carriage return are tolerated, but anything
    // else after the first value makes the whole line a parse error, so neither id 3 nor id 4 is
    // answered.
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
         mcp_rpc::rpc_result(12, mcp_rpc::tool_result("Vantorel Tavrick is not running (no socket)", true))},
    };
    std::string input;
    std::vector<Json> expected;
    for (const auto& c : cases) {
        input += c.line + "\n";
        if (c.reply)
            expected.push_back(*c.reply);
    }
    auto replies = run_shim(input);
    // A reply to a line that should be silent, or a missing one, would shift the pairs below, so
    // the counts have to agree before any are compared.
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The shared parse_error value serves as a marker here: only the id, the code and the
        // start of the message are compared, since the column and the parser's wording differ from
        // line to line.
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
        // Stays null where no id can be given back: the notification has none, the deep id is
        // itself what was refused, and the other faults leave the message unreadable.
        Json id = nullptr;
    };
    // The enclosing object counts as a level, so nested(512) inside it makes 513, one more than
    // allowed. The unterminated message has id 3 but is answered with null, because depth is not
    // its only fault. The columns are counted from 1: 1e999 ends at column 11, and the NUL follows
    // 24 characters of valid text at column 25.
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
    // A ping follows each bad message, so a server that stopped or lost its place in the input
    // would show up right after the line that caused it.
    for (const auto& c : cases)
        input += c.line + "\n" + R"({"id":"after","method":"ping"})" + "\n";
    // One opening quote and 1048576 letters make 1048577 characters without a closing quote, so
    // the fault lies one past the end, at column 1048578.
    input += "\"" + std::string(1 << 20, 'x') + "\n";
    auto replies = run_shim(input);
    // Every case gives two replies, its parse error at 2 * i and the ping at 2 * i + 1; the one
    // extra reply belongs to the long line.
    ASSERT_EQ(replies.size(), 2 * std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(replies[2 * i].dump(), error_reply(cases[i].id, -32700, cases[i].message).dump());
        EXPECT_EQ(replies[2 * i + 1].dump(), mcp_rpc::rpc_result("after", Json::object()).dump());
    }
    // A fault quoting a long line quotes its start.
    auto last = replies.back()["error"]["message"].get<std::string>();
    EXPECT_TRUE(last.starts_with("parse error: line 1, column 1048578: syntax error")) << last.substr(0, 200);
    EXPECT_LT(last.size(), 300u);
}

fs::path sdk_client() {
    return fs::path(TAVRICK_FIXTURES) / "mcp-client";
}

// Runs the official SDK client on `job` (see tests/fixtures/mcp-client/client.mjs).
nlohmann::json run_sdk(const nlohmann::json& job) {
    TempDir tmp;
    auto job_file = tmp.path() / "job.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node reads it. Passing the job through a file also keeps its JSON out of the shell
    // command.
    std::ofstream(job_file) << job.dump();
    auto out =
        testing_support::sh("node " + (sdk_client() / "client.mjs").string() + " < " + job_file.string());
    return nlohmann::json::parse(out);
}

TEST(McpSdk, TheOfficialClientListsAndCallsTheFourTools) {
    if (!fs::exists(sdk_client() / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << sdk_client() / "node_modules";
    TempDir home;
    // The peer gives a different kind of answer for each tool: an object, an empty array, an
    // error, and for leave_note a close without an answer. One session of the client thus meets
    // each of them.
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
    // Converting to the unordered JSON type makes this comparison blind to key order, which the
    // client's own output need not keep.
    EXPECT_EQ(out["tools"], nlohmann::json(mcp_rpc::tool_definitions()));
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
        // The client starts a new server process, so the ids run from 1 to 4 here. That the first
        // tool call has id 1 also shows that listing the tools used up none.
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
              nlohmann::json(mcp_rpc::tool_result("Vantorel Tavrick is not running (no socket)", true)));
    // The catalogue is complete even with no application to ask, so a client can still list the
    // tools.
    EXPECT_EQ(out["tools"].size(), 4u);
}

// The command is answered inside the test process, so "this executable" is the test program
// itself, which is why the expected path is read from /proc/self/exe and not taken from
// TAVRICK_EXECUTABLE.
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
    // Without HOME there is no support folder to name, and env has to be an empty object instead
    // of holding a made-up path. This comes last because the check above needs the variable.
    unsetenv("HOME");
    auto without = f.call("mcp_server_command");
    EXPECT_EQ(without.value["env"], nlohmann::ordered_json::object());
}

// The whole road against the real executable: the SDK's client starts `tavrick mcp`, which finds
// the running application's socket in KESTRIN_SOCKET; the note it leaves arrives with a prompt.
TEST(McpRoad, TheOfficialClientReachesTheRunningApplication) {
    if (!fs::exists(sdk_client() / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "scripts/bootstrap has not installed " << sdk_client() / "node_modules";
    // The home is declared before the application so that it is destroyed after it; the folder
    // must outlast the process that works in it.
    testing_support::TempHome home;
    testing_support::Tavrick app(home.path());
    ASSERT_TRUE(app.ready());
    testing_support::BridgeRows rows;
    {
        // The rows are written while the application runs, through a connection of the test's own
        // that ends with this block, before the client makes its calls.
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
    // The note was left from another process, yet the running application has to announce it to
    // its page.
    EXPECT_TRUE(app.next_equal({{"event", "notes-changed"}, {"payload", nullptr}}));

    // The prompt is sent as the agent of the Docs project, whose workspace the note was addressed
    // to. It goes straight to the socket as one JSON line, the way a hook would, and bypasses the
    // stdio server.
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

// The stdio server reaches the running application's socket by the name that agents are given and
// by the HOME rule, with a support folder whose socket path fits an address and with one whose does
// not; the application, the real executable, listens under both.
TEST(McpRoad, TheStdioServerReachesTheSocketHoweverLongTheSupportFolder) {
    // A Linux socket address holds 108 bytes of path: 94 plus the 13 characters of "/kestrin.sock"
    // and a terminating NUL come to exactly that, while 200 is far past it.
    for (std::size_t size : {94, 200}) {
        SCOPED_TRACE(size);
        testing_support::TempHome home(size);
        testing_support::Tavrick app(home.path());
        ASSERT_TRUE(app.ready());
        auto socket = home.support_dir() / "kestrin.sock";
        ASSERT_TRUE(testing_support::eventually([&] {
            // Tried again until something listens at the path. A failed attempt leaves a negative
            // descriptor, and closing that merely returns an error, so it needs no branch of its
            // own.
            int fd = testing_support::connect_unix(socket);
            ::close(fd);
            return fd >= 0;
        }));
        testing_support::BridgeRows rows;
        {
            auto conn = db::Conn::open(home.support_dir() / "kestrin.db");
            ASSERT_TRUE(conn);
            rows = testing_support::seed_bridge(*conn, home.path());
        }
        auto command = app.call("mcp_server_command");
        ASSERT_TRUE(command);
        auto given = (*command)["value"]["env"]["KESTRIN_SOCKET"];
        EXPECT_EQ(given, socket.string());
        // The second, empty name makes the server work out the path from HOME. Both ways have to
        // reach the same application.
        for (const std::string& named : {given.get<std::string>(), std::string()}) {
            auto env = testing_support::environment_without({"HOME=", "XDG_", "KESTRIN_", "TAVRICK_"});
            env.push_back("HOME=" + home.path().string());
            env.push_back("KESTRIN_SOCKET=" + named);
            env.push_back("KESTRIN_SESSION=" + std::to_string(rows.agent));
            auto run =
                testing_support::run_process({TAVRICK_EXECUTABLE, "mcp"}, env,
                                             R"({"id":1,"method":"tools/call","params":{"name":"whoami"}})"
                                             "\n");
            auto replies = lines_of(run.out);
            ASSERT_EQ(replies.size(), 1u);
            auto& result = replies[0]["result"];
            ASSERT_EQ(result["isError"], false) << result.dump();
            auto whoami = Json::parse(result["content"][0]["text"].get<std::string>());
            // The id comes from the rows seeded into this home's database, so a match shows that
            // this very application answered.
            EXPECT_EQ(whoami["session"]["id"], rows.agent);
        }
        EXPECT_TRUE(app.call("app_quit", {{"restart", false}}));
        EXPECT_EQ(app.wait_exit(), 0);
    }
}

} // namespace
