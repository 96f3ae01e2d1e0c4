/*
 * Keeps what the core sends to its user interface in plain members, which getters hand out as
 * copies, and runs posted work on whichever thread pumps the queue. One non-recursive mutex covers
 * that state, so observers and handlers are copied under it and run after it is released, free to
 * call back in. Exits pass exit_allowed(), then finish() records a code and wakes run_loop(). In
 * standard-input mode a detached reader parses lines and posts them to the queue, and replies go
 * out through print_line(), which has a lock of its own.
 */
#include "shell/headless.hpp"

#include "logging.hpp"
#include "shell/message.hpp"
#include "text.hpp"

#include <ext/stdio_filebuf.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace shell {

namespace {

// A pasted file can make a long pty_write; anything longer is not a command.
constexpr std::size_t kMaxCommandLine = 64 << 20;

} // namespace

// Runs while the mutex and the records still exist; by the time the base destructor runs, this
// class's members are gone.
Headless::~Headless() {
    release_states();
}

void Headless::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    std::function<void(const Event&)> observer;
    // Serialised from the ordered value, because the conversion to Event::payload sorts object
    // keys: {"b":1,"a":2} keeps that order in `wire` but has "a" first in `payload`. dump() throws
    // on invalid UTF-8, in which case nothing is recorded.
    Event e{std::string(event), payload, payload.dump()};
    {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        observer = observer_;
    }
    // Runs on the emitting thread without the mutex, so the observer may call events() and already
    // find this event there.
    if (observer)
        observer(e);
}

bool Headless::send(app::ChannelId channel, const nlohmann::ordered_json& message) {
    std::lock_guard lock(mutex_);
    // flows_[channel] creates the flow on first use, so a channel needs no registration. A refused
    // message leaves no record.
    if (channels_fail_ || flows_[channel].closed)
        return false;
    messages_[channel].push_back(message);
    return true;
}

bool Headless::send_bytes(app::ChannelId channel, std::span<const std::byte> bytes) {
    std::lock_guard lock(mutex_);
    auto& flow = flows_[channel];
    if (channels_fail_ || flow.closed)
        return false;
    bytes_[channel].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Bytes count only while acknowledgements are held: sending 3 and then 5 bytes raises the
    // figure by 8, and without the hold by 0. The record above grows either way.
    if (acknowledgements_held_)
        flow.unacknowledged += bytes.size();
    return true;
}

bool Headless::wait_for_room(app::ChannelId channel, std::uint64_t limit, std::function<void()> resume) {
    std::lock_guard lock(mutex_);
    return flows_[channel].wait(limit, std::move(resume));
}

void Headless::hold_acknowledgements(bool hold) {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(mutex_);
        acknowledgements_held_ = hold;
        if (!hold)
            for (auto& [id, flow] : flows_)
                flow.release(false, resume);
    }
    // The flows only collect their callbacks in `resume` under the lock. Running them there would
    // deadlock as soon as one called send_bytes(), which takes the same mutex.
    resume_all(resume);
}

void Headless::acknowledge(app::ChannelId channel, std::uint64_t bytes) {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(mutex_);
        flows_[channel].acknowledge(bytes, resume);
    }
    resume_all(resume);
}

void Headless::close_channel(app::ChannelId channel) {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(mutex_);
        flows_[channel].release(true, resume);
    }
    resume_all(resume);
}

std::uint64_t Headless::unacknowledged(app::ChannelId channel) const {
    std::lock_guard lock(mutex_);
    // find() rather than operator[], which would insert an entry and does not compile in a const
    // method. A channel never used reads as 0.
    auto it = flows_.find(channel);
    return it == flows_.end() ? 0 : it->second.unacknowledged;
}

void Headless::message_dialog(std::string_view title, std::string_view message, app::DialogKind kind) {
    std::function<void(const Dialog&)> observer;
    Dialog d{std::string(title), std::string(message), kind};
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(d);
        observer = dialog_observer_;
    }
    if (observer)
        observer(d);
}

void Headless::set_theme(app::Theme theme) {
    std::lock_guard lock(mutex_);
    theme_ = theme;
}

void Headless::set_badge(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    badge_ = count;
}

void Headless::finish(int code, bool restart) {
    std::lock_guard lock(mutex_);
    // The first decided exit holds: standard input ending right after a restart must not turn it
    // into a plain exit.
    if (exit_code_)
        return;
    exit_code_ = code;
    restarted_ = restart;
    // Wakes run_loop(), whose wait also watches exit_code_; without this an idle loop would sleep
    // on after the exit was decided.
    wake_.notify_all();
}

// exit_allowed() is asked without the mutex held. When it refuses, no code is recorded and the
// loop keeps running.
void Headless::exit(int code) {
    if (exit_allowed(app::ExitCause::Exit))
        finish(code, false);
}

void Headless::restart() {
    if (exit_allowed(app::ExitCause::Restart))
        finish(0, true);
}

void Headless::request_exit() {
    if (exit_allowed(app::ExitCause::System))
        finish(0, false);
}

// May be called from any thread, including from work that is itself running in pump(). Items run
// in the order posted.
void Headless::post_main(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    wake_.notify_all();
}

bool Headless::page_reachable() const {
    std::lock_guard lock(mutex_);
    return page_;
}

std::optional<std::filesystem::path> Headless::resource_dir() const {
    std::lock_guard lock(mutex_);
    return resource_dir_;
}

bool Headless::window_focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

void Headless::show_notification(std::string_view summary, std::string_view body) {
    std::lock_guard lock(mutex_);
    notifications_.push_back({std::string(summary), std::string(body)});
}

std::expected<void, std::string> Headless::set_menu_bar(std::vector<app::MenuItem> menus,
                                                        std::function<void(const std::string&)> on_item) {
    // The menus and their handler change under one lock, so activate_menu() cannot pair a new menu
    // with an old handler.
    std::lock_guard lock(mutex_);
    menu_bar_ = std::move(menus);
    on_menu_ = std::move(on_item);
    return {};
}

void Headless::close_window() {
    // page_reachable() has released the mutex again by the time either branch runs, and both may
    // need it.
    if (page_reachable())
        emit("window-close-requested", nullptr);
    else
        request_exit();
}

std::expected<void, std::string> Headless::open_with_application(const std::filesystem::path& desktop_file,
                                                                 const std::string& path) {
    std::lock_guard lock(mutex_);
    // The failure is not used up by a launch: it answers open_default() as well and stays until
    // set_launch_failure() changes it. A failed launch is not recorded.
    if (launch_failure_)
        return std::unexpected(*launch_failure_);
    launches_.emplace_back(desktop_file, path);
    return {};
}

std::expected<void, std::string> Headless::set_clipboard(const std::string& text) {
    std::lock_guard lock(mutex_);
    clipboard_ = text;
    return {};
}

std::expected<void, std::string> Headless::open_default(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    if (launch_failure_)
        return std::unexpected(*launch_failure_);
    opened_files_.push_back(file);
    return {};
}

std::vector<app::MenuItem> Headless::menu_bar() const {
    std::lock_guard lock(mutex_);
    return menu_bar_;
}

std::vector<std::pair<std::filesystem::path, std::string>> Headless::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

std::optional<std::string> Headless::clipboard() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

std::vector<std::filesystem::path> Headless::opened_files() const {
    std::lock_guard lock(mutex_);
    return opened_files_;
}

void Headless::set_launch_failure(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    launch_failure_ = std::move(error);
}

namespace {

// Searches depth first. Only entries of kind Item match by id, while a Submenu is merely entered:
// for "open" inside a "File" submenu the first level recurses and the second matches. An entry of
// another kind with the same id does not count.
bool has_own_item(const std::vector<app::MenuItem>& items, const std::string& id) {
    for (const auto& i : items)
        if ((i.kind == app::MenuItem::Kind::Item && i.id == id) ||
            (i.kind == app::MenuItem::Kind::Submenu && has_own_item(i.items, id)))
            return true;
    return false;
}

} // namespace

bool Headless::activate_menu(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        // A menu bar set with an empty handler also answers false, since calling an empty
        // std::function would throw.
        if (!on_menu_ || !has_own_item(menu_bar_, id))
            return false;
        handler = on_menu_;
    }
    handler(id);
    return true;
}

void Headless::pump() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            // Takes one item per lock and runs it unlocked, so work may post more work. That is
            // run in the same pump() call, which therefore does not return while items keep
            // reposting themselves.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

bool Headless::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        // Checked after the pump and before the deadline, so even a zero timeout runs the queued
        // work and tests `done` once. No lock is held here, so `done` may use the getters.
        if (done())
            return true;
        std::unique_lock lock(mutex_);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps at most 20 ms at a time, because `done` may depend on something that does not
        // signal wake_. With an idle queue and a 50 ms timeout the waits end at about 20, 40 and
        // 50 ms, and `done` is tested once more before giving up.
        wake_.wait_until(lock,
                         std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                         [&] { return !queue_.empty(); });
    }
}

int Headless::run_loop() {
    for (;;) {
        pump();
        std::unique_lock lock(mutex_);
        // Looked at only after pump() has emptied the queue, so work posted before the exit, or
        // alongside it, still runs.
        if (exit_code_)
            return *exit_code_;
        // The predicate is tested under the mutex that post_main() and finish() hold to change it,
        // so a wake-up between the check above and the wait is not lost.
        wake_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
    }
}

void Headless::print_line(const nlohmann::ordered_json& line) {
    static std::mutex out_mutex; // guards std::cout
    std::lock_guard lock(out_mutex);
    // Indent -1 keeps the value on one line, as the line protocol needs. Invalid UTF-8 is replaced
    // instead of throwing, and std::endl flushes so that a reader on a pipe sees the line at once.
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
}

std::expected<void, std::string> Headless::open_url(const std::string& url) {
    bool print;
    {
        std::lock_guard lock(mutex_);
        opened_urls_.push_back(url);
        print = echo_;
    }
    if (print)
        print_line({{"open_url", url}});
    return {};
}

void Headless::echo() {
    {
        std::lock_guard lock(mutex_);
        echo_ = true;
    }
    // on_event() and on_dialog() lock the mutex themselves, hence the closed block above. They
    // replace observers set earlier.
    on_event([](const Event& e) {
        // Parsed back from `wire`, since `payload` has lost the key order.
        print_line({{"event", e.name}, {"payload", nlohmann::ordered_json::parse(e.wire)}});
    });
    on_dialog([](const Dialog& d) {
        const char* kind = d.kind == app::DialogKind::Error     ? "error"
                           : d.kind == app::DialogKind::Warning ? "warning"
                                                                : "info";
        print_line({{"dialog", {{"title", d.title}, {"message", d.message}, {"kind", kind}}}});
    });
}

int Headless::run_stdio(
    const std::function<void(std::string_view, nlohmann::json,
                             std::function<void(bool, nlohmann::ordered_json)>)>& handle) {
    // A plain function pointer lets a reply outlive the call and come from any thread without
    // holding `this`.
    auto print = &Headless::print_line;
    // The reader captures `this`, so the shell has to outlive it. It only parses and posts;
    // commands run on the thread in run_loop().
    std::thread reader([this, handle, print] {
        logging::guard_thread();
        // A buffer of our own on descriptor 0: std::cin, kept in step with C's stdio, takes a
        // call per byte, which makes a pasted megabyte slow.
        __gnu_cxx::stdio_filebuf<char> input(STDIN_FILENO, std::ios::in, 1 << 16);
        std::istream in(&input);
        std::string line;
        for (;;) {
            auto got = text::read_line(in, line, kMaxCommandLine);
            if (got == text::LineRead::End)
                break;
            // No id could be read from such a line, so the answer carries none, and reading goes
            // on.
            if (got == text::LineRead::TooLong) {
                print({{"ok", false}, {"value", "command line too long"}});
                continue;
            }
            auto command = read_command_message(line);
            if (!command) {
                // An empty error means the parser has no particular text to name, so the wording
                // is chosen here.
                auto said = command.error().empty() ? std::string("malformed command line") : command.error();
                print({{"ok", false}, {"value", said}});
                continue;
            }
            post_main([handle, print, c = std::move(*command)]() mutable {
                // c.cmd is passed as a view into this work item: a handler that answers later must
                // copy it. The id moves into the reply and comes back as null if the command had
                // none.
                handle(c.cmd, std::move(c.args),
                       [print, id = std::move(c.id)](bool ok, nlohmann::ordered_json value) {
                           print({{"id", id}, {"ok", ok}, {"value", std::move(value)}});
                       });
            });
        }
        // Standard input closed: the page is gone, and the system asks the application to end.
        post_main([this] {
            // Queued behind the commands already read, so those are handled first. The page is
            // marked gone before the exit is requested, so close_window() no longer emits to it.
            set_page_reachable(false);
            request_exit();
        });
    });
    // The reader may still be blocked on input when the loop ends, and a join would wait for that
    // input.
    reader.detach();
    // Printed before run_loop() starts handling commands, though the reader may already have
    // refused a bad line.
    print({{"ready", true}});
    return run_loop();
}

std::vector<Headless::Event> Headless::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Exact name match, in the order of emission; an unknown name gives an empty list.
std::vector<Headless::Event> Headless::events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name)
            out.push_back(e);
    return out;
}

std::vector<nlohmann::json> Headless::channel_messages(app::ChannelId channel) const {
    std::lock_guard lock(mutex_);
    auto it = messages_.find(channel);
    return it == messages_.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::string Headless::channel_bytes(app::ChannelId channel) const {
    std::lock_guard lock(mutex_);
    auto it = bytes_.find(channel);
    return it == bytes_.end() ? std::string() : it->second;
}

std::vector<Headless::Dialog> Headless::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

app::Theme Headless::theme() const {
    std::lock_guard lock(mutex_);
    return theme_;
}

std::optional<std::int64_t> Headless::badge() const {
    std::lock_guard lock(mutex_);
    return badge_;
}

std::optional<int> Headless::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::vector<std::string> Headless::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}

bool Headless::restarted() const {
    std::lock_guard lock(mutex_);
    return restarted_;
}

std::vector<Headless::Notification> Headless::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

void Headless::set_window_focused(bool focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
}

void Headless::set_page_reachable(bool reachable) {
    std::lock_guard lock(mutex_);
    page_ = reachable;
}

// Makes send() and send_bytes() answer false without recording; flows and earlier records stay as
// they are.
void Headless::set_channels_fail(bool fail) {
    std::lock_guard lock(mutex_);
    channels_fail_ = fail;
}

void Headless::set_resource_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

// Holds one observer, and an empty function removes it. An emit() that has already copied the old
// one may still call it afterwards.
void Headless::on_event(std::function<void(const Event&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void Headless::on_dialog(std::function<void(const Dialog&)> observer) {
    std::lock_guard lock(mutex_);
    dialog_observer_ = std::move(observer);
}

void Headless::subscribe_deep_links(std::function<void(const nlohmann::json&)> handler) {
    std::lock_guard lock(mutex_);
    deep_links_ = std::move(handler);
}

void Headless::open_urls(const nlohmann::json& payload) {
    std::function<void(const nlohmann::json&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = deep_links_;
    }
    // Without a subscriber the payload is dropped, not kept for a later one.
    if (handler)
        handler(payload);
}

} // namespace shell
