#pragma once
// The stdio server's JSON-RPC messages and its request lines to the application over kestrin.sock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mcp_rpc {

using Json = nlohmann::ordered_json;

// Numbers the stdio server's socket requests and, in the desktop process, the relayed requests.
inline std::atomic<std::uint64_t> REQUEST_IDS{1};

struct Limits {
    std::chrono::milliseconds write{std::chrono::seconds(5)};
    std::chrono::milliseconds read{std::chrono::seconds(60)};
    std::chrono::milliseconds create_read{std::chrono::seconds(1500)}; // create_workspace
};

// The reply to one line of standard input (a carriage return at its end dropped), or nothing: a
// blank line, or a message that handle_rpc leaves unanswered.
std::optional<Json> answer_line(std::string_view line, const std::filesystem::path& socket,
                                const std::string& session, const Limits& limits = {});
// The reply to one parsed JSON-RPC message, or nothing (no id: notifications, batches, …).
std::optional<Json> handle_rpc(const Json& message, const std::filesystem::path& socket,
                               const std::string& session, const Limits& limits = {});
Json rpc_result(const Json& id, Json result);
Json rpc_error(const Json& id, std::int64_t code, std::string_view message);
Json tool_result(std::string_view text, bool is_error);
// One request line on a connection of its own, and its answer's result (or the failure text).
std::expected<Json, std::string> call_socket(const std::filesystem::path& socket, const std::string& session,
                                             const std::string& tool, const Json& arguments,
                                             std::chrono::milliseconds read_limit,
                                             std::chrono::milliseconds write_limit = std::chrono::seconds(5));
// The four tools as tools/list shows them.
Json tool_definitions();

} // namespace mcp_rpc
