#pragma once
// The inside of shell::Gtk, shared by its gtk_*.cpp files. Everything here runs on the main
// thread unless a member says otherwise.

#include "shell/answer_pieces.hpp"
#include "shell/delivery_gate.hpp"
#include "shell/gtk.hpp"

#include <atomic>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>
#include <webkit2/webkit2.h>

#include "shell/channel_flow.hpp"
#include "shell/window_state.hpp"
#include "shell/window_zoom.hpp"

namespace shell {

struct Gtk::Impl {
    Gtk& self;
    Context context;
    Hooks hooks;
    std::thread::id main_thread = std::this_thread::get_id();
    bool automation = false;
    // Automation only: the window shows the UI's blank page instead of the application's, the
    // start-up benchmark's reference for what the web view itself costs.
    bool bare_page = false;

    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool started = false;
    bool set_up = false; // the core's set-up has run: its commands may be answered
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> start_urls;
    int exit_code = 0;
    bool restart = false;

    // Whether the window is the active one; socket threads ask.
    std::atomic<bool> focused{false};

    // The page: set when one of our pages has committed, cleared when the web process ends.
    std::atomic<bool> page_alive{false};
    std::string committed_uri;
    int page_restarts = 0;

    // Window geometry while not maximised or full-screen, for the saved window state.
    WindowGeometry normal;
    bool maximized = false;
    bool fullscreen = false;
    // The size hints: a window that is not resizable keeps its last requested size as both its
    // minimum and maximum; a resizable one has the minimum size, if any. Both sizes are in the
    // page's pixels, turned into the window's at the zoom of the moment.
    bool resizable = true;
    std::optional<PixelSize> min_size;
    PixelSize requested_size;
    // The window's size last asked of GTK, in its own pixels, until a configure event shows it:
    // GTK tells the old size until then.
    std::optional<PixelSize> pending_size;
    // Where the frame's top-left corner was moved to centre the window, while nothing else placed
    // it: a new frame centres it anew.
    std::optional<PixelPoint> centred_at;
    // Calls waiting for the window to change (leave a state, take a size); answered once GTK has
    // applied the change, or after a time limit when no window manager answers.
    struct WindowWaiter {
        std::function<bool()> reached;
        bool settle; // answer only once the web view has been laid out anew too
        std::function<void(bool, nlohmann::ordered_json)> reply;
        guint timeout = 0;
        bool done = false;
    };
    std::vector<std::shared_ptr<WindowWaiter>> window_waiters;
    // Automation only: canned answers for the next calls of a core command (shell:test_answer).
    struct TestAnswer {
        bool ok;
        nlohmann::ordered_json value;
        int times;
    };
    std::map<std::string, TestAnswer> test_answers;
    std::string title;
    std::map<GdkDragContext*, std::vector<std::string>> drag_paths;
    // Drags seen over the view since their last leave, so the first motion reads as the enter.
    std::set<GdkDragContext*> drags_over;

    // Channels. The page numbers its channels per page load; the core sees ids of our own, unique
    // for the process, so that a reloaded page never receives a stream meant for the one before.
    struct Route {
        std::uint64_t page_id;
        std::uint64_t generation;
    };
    struct Batch {
        app::ChannelId channel;
        std::uint64_t page_id;
        std::vector<std::string> items; // JSON texts; raw bytes are kept apart until the flush
        std::vector<bool> is_bytes;
        double queued = 0; // automation only: when its first item came, epoch milliseconds
    };
    // Automation only: the way of each delivery through the shell, in epoch milliseconds, for the
    // benchmarks to put beside the page's own marks.
    struct DeliveryMark {
        std::uint64_t page_id;
        std::size_t bytes;
        double queued;    // its first item handed to the channel (the terminal's read)
        double flushed;   // the main thread's flush began
        double delivered; // the call into the page was made
    };
    std::vector<DeliveryMark> delivery_marks; // guarded by channel_mutex
    // Automation only: each key press as the window took it (shell:test_key_marks).
    struct KeyMark {
        std::string key;      // the character it types, "" for none
        double at;            // epoch milliseconds
        std::uint32_t x_time; // the X server's time of the event, milliseconds
    };
    std::vector<KeyMark> key_marks;
    std::mutex channel_mutex; // guards routes, page_channels, generation, next_channel, batches,
                              // flush_scheduled
    std::unordered_map<app::ChannelId, Route> routes;
    std::unordered_map<std::uint64_t, ChannelFlow> page_channels; // flow control, by the page's id
    std::uint64_t generation = 0;
    app::ChannelId next_channel = 1;
    std::vector<Batch> batches;
    bool flush_scheduled = false;
    DeliveryGate deliveries; // main thread only
    // Long answers until the page has pulled their pieces, and the page they belong to (counted
    // at each new page). Main thread only.
    AnswerPieces answer_pieces;
    std::uint64_t page_serial = 0;

    explicit Impl(Gtk& s) : self(s) {}

    bool on_main() const { return std::this_thread::get_id() == main_thread; }
    bool request_exit(app::ExitCause cause, int code) { return self.request_exit(cause, code); }

    // gtk.cpp
    void start();
    void take_command_line(const std::vector<std::string>& args, bool first);
    void quit();
    void eval(const std::string& script);

    // gtk_webview.cpp
    void create_web_view();
    void load_page();
    void new_page_generation();
    app::ChannelId open_channel(std::uint64_t page_id);
    // Gives the channel arguments ({"__channel": n} at the top level) the shell's own ids.
    void route_channels(nlohmann::json& args);
    bool queue(app::ChannelId channel, std::string item, bool bytes);
    bool wait_for_room(app::ChannelId channel, std::uint64_t limit, std::function<void()> resume);
    // The page's word on one of its channels: it has handled `bytes` more of it, or closed it.
    void acknowledge(std::uint64_t page_id, std::uint64_t bytes);
    void close_page_channel(std::uint64_t page_id);
    void flush_channels();
    void deliver(std::uint64_t page_id, const std::string& messages);

    // gtk_window.cpp
    void create_window();
    void restore_window_state();
    void save_window_state();
    void close_requested();
    void apply_size_hints();
    // The page's zoom now (shell/window_zoom.hpp).
    double zoom() const;
    // A size in the page's pixels as the window takes it: zoomed, within the monitor's work area.
    PixelSize window_size(PixelSize page) const;
    // The smallest normal (resizable) window, in the window's pixels.
    PixelSize normal_minimum() const;
    // The size the window takes for the last size asked, after its size hints.
    PixelSize hinted_size() const;
    // Places the window, of `size`, and its frame in the middle of its monitor's work area.
    void centre(PixelSize size);
    // Sizes and moves the window so that it and its frame lie whole on the work area, after the
    // frame changed.
    void fit_frame();

    // gtk_menu.cpp: the menu bar; its own items go to on_menu.
    std::function<void(const std::string&)> on_menu;
    std::set<std::string> own_menu_ids;
    // The application's menu model. The window takes it when it is realized, which is before the
    // set-up installs the menu: it is set empty then, and the menus are added to it in place.
    GMenu* menu_model = nullptr;
    void set_menu_model();
    std::expected<void, std::string> build_menu_bar(const std::vector<app::MenuItem>& menus);
    // Automation: the menu items on the screen (the bar's and those of an open menu), each with its
    // label, its accelerator as drawn and its rectangle in screen coordinates.
    nlohmann::ordered_json menu_items_on_screen();
    // Activates a menu item by id, own or predefined, as choosing it does; false for an id the
    // menu bar does not hold.
    bool activate_menu_item(const std::string& id);

    // gtk_ops.cpp: the page's shell operations ("shell:…"), by name without the prefix; the
    // table is built on the first call, when the automation flag is known.
    using OpReply = std::function<void(bool, nlohmann::ordered_json)>;
    using ShellOp = std::function<void(nlohmann::json& args, OpReply reply)>;
    std::unordered_map<std::string, ShellOp> shell_ops;
    void build_shell_ops();
    void shell_operation(const std::string& name, nlohmann::json args,
                         std::function<void(bool, nlohmann::ordered_json)> reply);
    void leave_state(GdkWindowState state, std::function<void(bool, nlohmann::ordered_json)> reply);
    // Resizes the window to `size` (its own pixels) and answers once it has taken that size.
    void resize_window(PixelSize size, std::function<void(bool, nlohmann::ordered_json)> reply);
    // Keeps `reply` until `reached` holds after a change of the window, or the time limit passes.
    void wait_for_window(std::function<bool()> reached, bool settle,
                         std::function<void(bool, nlohmann::ordered_json)> reply);
    // A configure or state event came: answers the waiters whose change is there.
    void window_changed();
    // Answers a core command from test_answers; false when none is set for it.
    bool test_answer(const std::string& cmd, const std::function<void(bool, nlohmann::ordered_json)>& reply);
};

// The work area of the monitor showing `window` (before it shows, of the primary monitor); none
// without a monitor.
std::optional<GdkRectangle> work_area(GtkWindow* window);

// The frame around `window` as its window manager tells it; none before the window is managed,
// or without a window manager.
FrameExtents frame_extents(GtkWindow* window);

// Opens `uri` with GIO's default handler for its scheme; the error is GIO's text. Main thread.
std::expected<void, std::string> launch_default(const std::string& uri);

} // namespace shell
