#include "keep_awake.hpp"

namespace keep_awake {

void to_json(nlohmann::ordered_json& j, const Status&) {
    j = nlohmann::ordered_json::object();
}
std::expected<ManualRequest, std::string> ManualRequest::from_json(const nlohmann::json&) {
    return ManualRequest{};
}
KeepAwake::~KeepAwake() = default;
Config KeepAwake::config() const {
    std::lock_guard lock(control_);
    return config_;
}
void KeepAwake::configure(Config c) {
    std::lock_guard lock(control_);
    config_ = std::move(c);
}
bool KeepAwake::start_thread(std::function<void()>) {
    return false;
}
KeepAwake::Wake KeepAwake::wait(std::chrono::steady_clock::time_point) {
    return Wake::Stopping;
}
void KeepAwake::reap_finished() {}
void run(shell::App&, Grace) {}
Evaluation evaluate(shell::App&) {
    return {};
}
void release(KeepAwake&) {}
void drop_hold(Inner&) {}
void start_watchdog(shell::App&) {}
std::size_t running_threads() {
    return 0;
}
bool on_battery(const std::filesystem::path&) {
    return false;
}
Status status(shell::App&) {
    return {};
}
void manual(shell::App&, const ManualRequest&) {}
void dismiss(shell::App&, std::int64_t) {}

} // namespace keep_awake
