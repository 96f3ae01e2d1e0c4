#pragma once
// The application handle every module uses: events and channels to the page, dialogs, theme,
// badge, exit and restart, hand-off to the main thread, the managed shared state, and the
// listeners through which modules hear of each other's changes.
//
// Threading: emit, send and post_main may be called from any thread; the implementation hands
// the work to the main thread. message_dialog blocks its caller until the user dismisses it.

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace app {

enum class Theme { System, Light, Dark };
enum class DialogKind { Info, Warning, Error };

using ChannelId = std::uint64_t;

// One entry of the native menu bar. Own items carry the id the menu handler receives; predefined
// items ("about", "quit", "undo", "redo", "cut", "copy", "paste", "select-all", "fullscreen",
// "minimize", "zoom") are performed by the shell itself.
struct MenuItem {
    enum class Kind { Item, Predefined, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;
    std::string title;
    std::optional<std::string> accelerator; // as the key table writes it: "Ctrl+Shift+N"
    std::vector<std::string> alternates;    // further chords of the same item
    std::vector<MenuItem> items;            // of a submenu
    std::optional<std::string> binding;     // the accelerator's chord as GTK binds it: "<Control>comma"
    bool operator==(const MenuItem&) const = default;
};

// Why the event loop is about to end: the application's own exit or restart, or a request from
// outside (the menu's Quit, SIGTERM/SIGINT, the window manager).
enum class ExitCause { System, Exit, Restart };

class App {
  public:
    virtual ~App() { release_states(); }

    // Sends an event to the page.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Sends one message on a per-call channel; false when the page can no longer receive it.
    virtual bool send(ChannelId channel, const nlohmann::ordered_json& message) = 0;
    // Sends raw bytes on a channel (the page receives a Uint8Array); false as for send.
    virtual bool send_bytes(ChannelId channel, std::span<const std::byte> bytes) = 0;
    // Flow control of byte channels: the page acknowledges the bytes it has handled. When more
    // than `limit` bytes sent on `channel` are unacknowledged, keeps `resume` to call once (on any
    // thread, with no lock of the shell held) as soon as no more than `limit` are, or the channel
    // or its page is gone, and answers true; answers false, keeping nothing, when there is nothing
    // to wait for. A shell without flow control never holds a sender back.
    virtual bool wait_for_room(ChannelId channel, std::uint64_t limit, std::function<void()> resume) {
        (void)channel;
        (void)limit;
        (void)resume;
        return false;
    }
    // Shows a modal message and returns once it is dismissed.
    virtual void message_dialog(std::string_view title, std::string_view message, DialogKind kind) = 0;
    virtual void set_theme(Theme theme) = 0;
    // The dock badge: a count, or none to clear it.
    virtual void set_badge(std::optional<std::int64_t> count) = 0;
    // Asks the event loop to end with this code; the exit handler may still prevent it.
    virtual void exit(int code) = 0;
    // Asks the event loop to end and the executable to start anew.
    virtual void restart() = 0;
    // Runs `work` on the main thread, soon.
    virtual void post_main(std::function<void()> work) = 0;
    // Whether a page is loaded and its process alive to answer app-quit-requested.
    virtual bool page_reachable() const = 0;
    // The folder of the files shipped beside the executable, when known.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // The path of this executable, as it was when the process started (see record_executable).
    virtual std::filesystem::path executable() const;
    // Records the executable's path; called first thing at start, before an update can move it.
    static void record_executable();
    // Subscribes to the deep-link plug-in's notification of opened URLs (payload: a JSON array of
    // URLs). A shell without deep links never calls `handler`.
    virtual void subscribe_deep_links(std::function<void(const nlohmann::json& payload)> handler) {
        (void)handler;
    }
    // Opens a URL with the desktop's default handler (a web address in the browser); the error is
    // the opener's text.
    virtual std::expected<void, std::string> open_url(const std::string& url) {
        (void)url;
        return {};
    }

    // Whether the main window exists and is the active window; may be asked from any thread.
    virtual bool window_focused() const { return false; }
    // Shows a desktop notification: the summary as plain text, the body as given. Any thread;
    // a notification that cannot be shown is dropped.
    virtual void show_notification(std::string_view summary, std::string_view body) {
        (void)summary;
        (void)body;
    }

    // Sets the application's menu bar; `on_item` is called on the main thread with the id of a
    // chosen own item.
    virtual std::expected<void, std::string>
    set_menu_bar(std::vector<MenuItem> menus, std::function<void(const std::string& id)> on_item) {
        (void)menus;
        (void)on_item;
        return {};
    }
    // Asks the window `main` to close, as its close button does; nothing without a window.
    virtual void close_window() {}
    // Opens `path` (as a file) with the application of the desktop entry `desktop_file`; any thread.
    virtual std::expected<void, std::string> open_with_application(const std::filesystem::path& desktop_file,
                                                                   const std::string& path) {
        (void)desktop_file;
        (void)path;
        return {};
    }
    // Puts `text` on the clipboard, kept after the application ends; any thread (waits for the main
    // thread).
    virtual std::expected<void, std::string> set_clipboard(const std::string& text) {
        (void)text;
        return {};
    }
    // Opens the file with the desktop's default application for it; any thread.
    virtual std::expected<void, std::string> open_default(const std::filesystem::path& file) {
        (void)file;
        return {};
    }

    // Called for every exit request; answers whether the exit may proceed.
    void set_exit_handler(std::function<bool(ExitCause)> handler) { exit_handler_ = std::move(handler); }

    // Registers shared state once; later lookups find it by type.
    template <class T, class... A> T& manage(A&&... args) {
        auto holder = std::make_shared<T>(std::forward<A>(args)...);
        std::lock_guard lock(state_mutex_);
        auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), holder);
        if (inserted)
            order_.emplace_back(typeid(T));
        return *std::any_cast<std::shared_ptr<T>&>(it->second);
    }
    // The registered state of type T, or null.
    template <class T> T* try_state() {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>&>(it->second).get();
    }
    // The registered state of type T; asking for state that was never registered is a defect.
    template <class T> T& state() {
        if (auto* p = try_state<T>())
            return *p;
        missing_state(typeid(T).name());
    }

  protected:
    // Destroys the managed state, the last registered first, while the shell is still whole: state
    // whose threads use the handle (the socket server's, for one) ends them in its destructor and
    // still finds the state registered before it. A shell calls it first in its destructor.
    void release_states();
    // The exit handler's answer; true when none is set.
    bool exit_allowed(ExitCause cause) const { return !exit_handler_ || exit_handler_(cause); }

  private:
    [[noreturn]] static void missing_state(const char* type);

    std::mutex state_mutex_; // guards states_ and order_
    std::unordered_map<std::type_index, std::any> states_;
    std::vector<std::type_index> order_; // registration order
    std::function<bool(ExitCause)> exit_handler_;
};

// Who hears of one kind of change: the modules that react to it subscribe when the state is
// registered, so that the module where the change happens calls none of them by name. Each kind is
// a type of its own, declared by the module that tells of it as `struct Listeners :
// app::Listeners<…> {};`, and registered as managed state. The listeners run in the order they
// were added, on the teller's thread, before tell returns; a teller holds no lock while it tells.
template <class... Args> class Listeners {
  public:
    using Listener = std::function<void(App& app, Args... args)>;

    void add(Listener listener) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
    }
    void tell(App& app, Args... args) const {
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(mutex_);
            listeners = listeners_;
        }
        for (const auto& listener : listeners)
            listener(app, args...);
    }

  private:
    mutable std::mutex mutex_; // guards listeners_
    std::vector<Listener> listeners_;
};

// Tells the listeners of kind L, when they are registered.
template <class L, class... A> void tell(App& app, A&&... args) {
    if (auto* listeners = app.try_state<L>())
        listeners->tell(app, std::forward<A>(args)...);
}

// A per-call stream back to the page, created by the page and passed as {"__channel": id}.
struct Channel {
    App* app = nullptr;
    ChannelId id = 0;

    bool send(const nlohmann::ordered_json& message) const { return app->send(id, message); }
    bool send_bytes(std::span<const std::byte> bytes) const { return app->send_bytes(id, bytes); }
};

} // namespace app
