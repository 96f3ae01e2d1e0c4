#pragma once
// The rules of the hook events that kestrin-hook sends over kestrin.sock: the agent status each
// one sets, the attention items it opens or resolves, and the context it answers with.

#include "db.hpp"
#include "socket_lines.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace app {
class App;
}

namespace hooks {

// One hook event: the context reply for UserPromptSubmit, nothing for the others.
std::optional<std::string> handle_hook(app::App& app, const socket_lines::HookEvent& event);

// The answer to a UserPromptSubmit: {"additionalContext": the notes text, or null}.
std::string context_reply(const std::optional<std::string>& text);

// What a Stop means: a subagent's stop (ignored), a turn ended with background tasks still
// running, or the end of the turn.
enum class StopKind { Ignored, StillWorking, Done };
StopKind stop_kind(const nlohmann::json& payload);
// The kind of attention item the hook creates ("permission", "question", "done"), if any.
std::optional<std::string> attention_kind(std::string_view hook, const nlohmann::json& payload);
// The item's message: "{tool}: {first line of the description}" for a PermissionRequest, else the
// payload's message.
std::optional<std::string> attention_message(std::string_view hook, const nlohmann::json& payload);

// The item created by one event, carried past the database step.
struct NewAttention {
    std::int64_t session_id = 0;
    std::string kind;
    std::optional<std::string> message;
    std::string label; // the workspace's branch
};

} // namespace hooks
