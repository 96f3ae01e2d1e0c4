#pragma once
// The desktop shell on Linux: one GtkApplication (single instance by the bundle identifier) with the
// window `main` holding a WebKitGTK web view that shows the embedded UI.
//
// Threading: GTK's main loop is the main thread. emit, send, send_bytes, set_theme, set_badge and
// post_main may be called from any thread and hand their work to it; message_dialog blocks its
// caller (running a nested loop on the main thread, or waiting from any other).

#include "app.hpp"
#include "command.hpp"
#include "shell/context.hpp"

#include <expected>
#include <memory>

namespace shell {

class Gtk final : public app::App {
  public:
    struct Hooks {
        // The set-up step: runs once the window exists, before any command is served.
        std::function<std::expected<void, std::string>(app::App&)> setup;
        // Serves one command of the page; `reply` runs once, on the main thread, with the answer
        // (its text rendered already, or its value).
        std::function<void(app::App&, std::string_view, nlohmann::json,
                           std::function<void(command::Outcome)>)>
            command;
        // Opened URLs (a JSON array), for the core's deep-link handler.
        std::function<void(app::App&, const nlohmann::json&)> deep_link;
    };

    Gtk();
    ~Gtk() override;

    // Runs the application until it exits; answers the exit code. A restart re-executes the program
    // after the loop has ended and does not return.
    int run(Context context, int argc, char** argv, Hooks hooks);

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    bool send(app::ChannelId channel, const nlohmann::ordered_json& message) override;
    bool send_bytes(app::ChannelId channel, std::span<const std::byte> bytes) override;
    bool wait_for_room(app::ChannelId channel, std::uint64_t limit, std::function<void()> resume) override;
    void message_dialog(std::string_view title, std::string_view message, app::DialogKind kind) override;
    void set_theme(app::Theme theme) override;
    void set_badge(std::optional<std::int64_t> count) override;
    void exit(int code) override;
    void restart() override;
    void post_main(std::function<void()> work) override;
    bool page_reachable() const override;
    std::optional<std::filesystem::path> resource_dir() const override;
    std::expected<void, std::string> set_menu_bar(std::vector<app::MenuItem> menus,
                                                  std::function<void(const std::string&)> on_item) override;
    void close_window() override;
    std::expected<void, std::string> open_with_application(const std::filesystem::path& desktop_file,
                                                           const std::string& path) override;
    std::expected<void, std::string> set_clipboard(const std::string& text) override;
    std::expected<void, std::string> open_default(const std::filesystem::path& file) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    bool window_focused() const override;
    void show_notification(std::string_view summary, std::string_view body) override;

    struct Impl;

  private:
    friend struct Impl;
    // The road of every exit: asks the exit handler, and ends the loop when it agrees.
    bool request_exit(app::ExitCause cause, int code);

    std::unique_ptr<Impl> impl_;
};

} // namespace shell
