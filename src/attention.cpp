#include "attention.hpp"

#include "shell/app.hpp"

namespace attention {

db::Result<std::vector<AttentionItem>> list_unresolved(db::Conn&) {
    return std::vector<AttentionItem>{};
}
db::Result<std::string> sync_workspace_status(db::Conn&, std::int64_t) {
    return std::string("idle");
}
db::Result<std::optional<socket_server::AgentStatusEvent>> wake_workspace(db::Conn&, std::int64_t) {
    return std::nullopt;
}
void publish(shell::App& app) {
    sync_badge(app);
    app.emit("attention-changed", nullptr);
}
void sync_badge(shell::App&) {}
bool window_focused(shell::App& app) {
    return app.window_focused();
}
ws::Result<std::vector<AttentionItem>> list(shell::App&) {
    return std::vector<AttentionItem>{};
}
ws::Result<void> resolve(shell::App&, std::int64_t) {
    return {};
}
ws::Result<void> resolve_session(shell::App&, std::int64_t) {
    return {};
}

} // namespace attention
