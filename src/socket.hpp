#pragma once
// The local socket server of the agents (namespace socket_server: `socket` is taken by the C library).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace socket_server {

// The payload of `agent-status`: one session's new agent status and its workspace's roll-up.
struct AgentStatusEvent {
    std::int64_t session_id = 0;
    std::int64_t workspace_id = 0;
    std::string status;
    std::string workspace_status;
    std::string hook; // the hook event, or "terminal-input" when the user typed into a waiting agent
    std::optional<std::string> claude_session_uuid;
    std::optional<std::string> ai_title;

    bool operator==(const AgentStatusEvent&) const = default;
};
template <class J> void to_json(J& j, const AgentStatusEvent& e) {
    j = J::object();
    j["session_id"] = e.session_id;
    j["workspace_id"] = e.workspace_id;
    j["status"] = e.status;
    j["workspace_status"] = e.workspace_status;
    j["hook"] = e.hook;
    j["claude_session_uuid"] = e.claude_session_uuid ? J(*e.claude_session_uuid) : J(nullptr);
    j["ai_title"] = e.ai_title ? J(*e.ai_title) : J(nullptr);
}

// Binds kestrin.sock in the support folder and starts accepting.
std::expected<void, std::string> start(shell::App& app);

} // namespace socket_server
