#pragma once
// A shell without a window: records what the core emits and shows, and runs a main-thread queue.
// Tests drive it directly; `tavrick` with TAVRICK_SHELL=headless drives it from standard input,
// one {"cmd", "args", "id"?} line per command, answering {"id", "ok", "value"} lines; a line that is
// not such a message (or longer than 64 MiB) is answered {"ok": false, "value": <why>}. With echo()
// events, dialogs and opened URLs are printed as {"event", "payload"}, {"dialog": {"title", "message",
// "kind"}} and {"open_url": url} lines; {"ready": true} says the commands are being read. Standard input
// ending means the page is gone.

#include "app.hpp"
#include "shell/channel_flow.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace shell {

class Headless final : public app::App {
  public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        std::string wire; // the payload as the page receives it, keys in order
    };
    struct Notification {
        std::string summary;
        std::string body;
    };
    struct Dialog {
        std::string title;
        std::string message;
        app::DialogKind kind;
    };

    ~Headless() override;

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
    void subscribe_deep_links(std::function<void(const nlohmann::json&)> handler) override;
    // Records the URL; with echo() it is printed as {"open_url": url}.
    std::expected<void, std::string> open_url(const std::string& url) override;
    bool window_focused() const override;
    void show_notification(std::string_view summary, std::string_view body) override;
    std::expected<void, std::string> set_menu_bar(std::vector<app::MenuItem> menus,
                                                  std::function<void(const std::string&)> on_item) override;
    // Without a window the close request goes where the window's would: to the page, or, with no
    // page, the system's exit road.
    void close_window() override;
    std::expected<void, std::string> open_with_application(const std::filesystem::path& desktop_file,
                                                           const std::string& path) override;
    std::expected<void, std::string> set_clipboard(const std::string& text) override;
    std::expected<void, std::string> open_default(const std::filesystem::path& file) override;

    // An exit request from outside (a signal, the menu's Quit).
    void request_exit();

    // Runs queued main-thread work until the queue is empty.
    void pump();
    // Runs main-thread work until `done` holds or the timeout passes; answers `done()`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs the main loop until an exit proceeds; answers the exit code.
    int run_loop();
    // Runs the loop with commands read from standard input (see above).
    int run_stdio(const std::function<void(std::string_view, nlohmann::json,
                                           std::function<void(bool, nlohmann::ordered_json)>)>& handle);

    // What was recorded.
    std::vector<Event> events() const;
    std::vector<Event> events(std::string_view name) const;
    std::vector<nlohmann::json> channel_messages(app::ChannelId channel) const;
    std::string channel_bytes(app::ChannelId channel) const;
    std::vector<Dialog> dialogs() const;
    app::Theme theme() const;
    std::optional<std::int64_t> badge() const;
    std::optional<int> exit_code() const;
    std::vector<std::string> opened_urls() const;
    bool restarted() const;
    std::vector<Notification> notifications() const;
    std::vector<app::MenuItem> menu_bar() const;
    // Every start of an application by a desktop entry: {desktop file, path}.
    std::vector<std::pair<std::filesystem::path, std::string>> launches() const;
    std::optional<std::string> clipboard() const;
    std::vector<std::filesystem::path> opened_files() const;

    // Test levers.
    void set_page_reachable(bool reachable);
    void set_channels_fail(bool fail);
    // Flow control as the page plays it: while held, the bytes sent on a channel stay
    // unacknowledged until acknowledge() takes them or the channel is closed; otherwise (and once
    // released, which acknowledges everything) the page takes them as they come.
    void hold_acknowledgements(bool hold);
    void acknowledge(app::ChannelId channel, std::uint64_t bytes);
    // The page closes a channel: nothing more is sent on it.
    void close_channel(app::ChannelId channel);
    std::uint64_t unacknowledged(app::ChannelId channel) const;
    void set_resource_dir(std::optional<std::filesystem::path> dir);
    // Whether the main window counts as focused (default false).
    void set_window_focused(bool focused);
    // Chooses a menu item as the user would; false when the menu bar has no own item `id`.
    bool activate_menu(const std::string& id);
    // The answer of the next application launches: none for success, else the error text.
    void set_launch_failure(std::optional<std::string> error);
    // Called with every event as it is emitted (after recording).
    void on_event(std::function<void(const Event&)> observer);
    // Called with every dialog as it is shown (after recording).
    void on_dialog(std::function<void(const Dialog&)> observer);
    // Prints events and dialogs on standard output as they happen (see above).
    void echo();
    // The deep-link plug-in's notification: hands `payload` to the subscribed handler, if any.
    void open_urls(const nlohmann::json& payload);

  private:
    void finish(int code, bool restart);
    static void print_line(const nlohmann::ordered_json& line);

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<Event> events_;
    std::map<app::ChannelId, std::vector<nlohmann::json>> messages_;
    std::map<app::ChannelId, std::string> bytes_;
    std::map<app::ChannelId, ChannelFlow> flows_;
    bool acknowledgements_held_ = false;
    std::vector<Dialog> dialogs_;
    std::vector<std::string> opened_urls_;
    std::vector<Notification> notifications_;
    bool focused_ = false;
    app::Theme theme_ = app::Theme::System;
    std::optional<std::int64_t> badge_;
    std::optional<int> exit_code_;
    bool restarted_ = false;
    bool page_ = true;
    bool channels_fail_ = false;
    bool echo_ = false;
    std::optional<std::filesystem::path> resource_dir_;
    std::function<void(const Event&)> observer_;
    std::function<void(const Dialog&)> dialog_observer_;
    std::function<void(const nlohmann::json&)> deep_links_;
    std::vector<app::MenuItem> menu_bar_;
    std::function<void(const std::string&)> on_menu_;
    std::vector<std::pair<std::filesystem::path, std::string>> launches_;
    std::optional<std::string> launch_failure_;
    std::optional<std::string> clipboard_;
    std::vector<std::filesystem::path> opened_files_;
};

} // namespace shell
