#include "notifications.hpp"

#include "shell/app.hpp"

namespace notifications {

Preferences Preferences::read(db::Conn&) {
    return {};
}
std::optional<std::int64_t> Selection::get() {
    std::lock_guard lock(mutex);
    return session;
}
void Selection::set(std::optional<std::int64_t> id) {
    std::lock_guard lock(mutex);
    session = id;
}
Places places() {
    return {};
}
void set_places(Places) {}
void deliver(shell::App& app, const Preferences&, std::string_view title, std::string_view body) {
    app.show_notification(title, body);
}
void play_sound(std::string_view) {}
std::vector<std::filesystem::path> sound_dirs() {
    return {};
}
std::optional<std::filesystem::path> sound_path(std::string_view) {
    return std::nullopt;
}
bool is_sound_file(const std::filesystem::path&) {
    return false;
}
std::vector<Sound> sounds() {
    return {};
}
void test(shell::App&) {}
ws::Result<void> sound_test(const std::string&) {
    return {};
}
std::string permission() {
    return "granted";
}
std::string request_permission() {
    return "granted";
}
ws::Result<void> open_settings() {
    return {};
}
void selected(shell::App& app, std::optional<std::int64_t> session_id) {
    app.state<Selection>().set(session_id);
}

} // namespace notifications
