#include "sessions.hpp"

namespace sessions {

namespace {
ws::AppError unbuilt() {
    return ws::AppError::invalid("session records are not available yet");
}
} // namespace

const char* const kSessionColumns = "id, workspace_id, kind, command, claude_session_uuid, cwd, last_active, "
                                    "agent_status, name, ai_title, initial_prompt, parent_session_id, "
                                    "notepad_id, agent, starred";

std::expected<NewSession, std::string> NewSession::from_json(const nlohmann::json&) {
    return std::unexpected(std::string("not available yet"));
}
db::Result<std::optional<Session>> get_session(db::Conn&, std::int64_t) {
    return std::nullopt;
}
db::Result<std::vector<Session>> list_sessions(db::Conn&, std::int64_t) {
    return std::vector<Session>{};
}
db::Result<Session> read_session(const db::Row&) {
    return Session{};
}
ws::Result<void> check_new_session(const NewSession&) {
    return {};
}
db::Result<std::int64_t> insert_session(db::Conn&, const NewSession&, const std::optional<std::string>&) {
    return 0;
}
db::Result<void> reorder_sessions(db::Conn&, const std::vector<std::int64_t>&) {
    return {};
}
std::string hook_command(shell::App&) {
    return "kestrin-hook";
}
std::vector<ProjectCommand> read_project_commands(const std::filesystem::path&) {
    return {};
}
std::vector<ProjectCommand> read_package_scripts(const std::filesystem::path&) {
    return {};
}
std::vector<ProjectCommand> read_composer_scripts(const std::filesystem::path&) {
    return {};
}
ws::Result<std::vector<Session>> list(shell::App&, std::int64_t) {
    return std::unexpected(unbuilt());
}
ws::Result<Session> create(shell::App&, const NewSession&) {
    return std::unexpected(unbuilt());
}
ws::Result<void> remove(shell::App&, std::int64_t) {
    return std::unexpected(unbuilt());
}
ws::Result<void> rename(shell::App&, std::int64_t, const std::optional<std::string>&) {
    return std::unexpected(unbuilt());
}
ws::Result<void> reorder(shell::App&, const std::vector<std::int64_t>&) {
    return std::unexpected(unbuilt());
}
ws::Result<void> set_uuid(shell::App&, std::int64_t, const std::optional<std::string>&) {
    return std::unexpected(unbuilt());
}
ws::Result<void> set_starred(shell::App&, std::int64_t, bool) {
    return std::unexpected(unbuilt());
}
ws::Result<void> clear_prompt(shell::App&, std::int64_t) {
    return std::unexpected(unbuilt());
}
ws::Result<void> touch(shell::App&, std::int64_t) {
    return std::unexpected(unbuilt());
}
ws::Result<std::vector<ProjectCommand>> project_commands(shell::App&, std::int64_t) {
    return std::unexpected(unbuilt());
}

} // namespace sessions
