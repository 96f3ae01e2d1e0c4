/*
 * Gives tests a private D-Bus session bus and a notification service on it. SessionBus starts a
 * dbus-daemon, reads its address from a pipe and publishes it in the environment;
 * NotificationServer then connects to that address from a thread of its own, which has its own
 * GLib main context. Calls arrive in on_call() on that thread, are recorded under a mutex and
 * answered at once or after a set delay, while the test reads copies through calls() and
 * summaries(). The bus has to outlive the servers that use it.
 */
#include "support/notification_server.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gio/gio.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// Takes over the error and frees it; a null error still gives a text, so the caller never reports
// an empty one.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// An answer held back until its delay has passed; unanswered when the server goes first.
struct Later {
    // Both members are owned here: the invocation until it is answered, and the answer, which may
    // be null, until drop_later().
    GDBusMethodInvocation* invocation;
    GVariant* answer;
};

gboolean answer_later(gpointer data) {
    auto* later = static_cast<Later*>(data);
    g_dbus_method_invocation_return_value(later->invocation, later->answer);
    // Returning a value uses up the reference to the invocation, so it is cleared to keep
    // drop_later() from releasing it twice. The answer was sunk earlier and keeps a reference that
    // is still to be released.
    later->invocation = nullptr;
    // Removing the source also runs its destroy function, drop_later(), which frees the data;
    // nothing may touch it after this.
    return G_SOURCE_REMOVE;
}

void drop_later(gpointer data) {
    auto* later = static_cast<Later*>(data);
    if (later->invocation)
        g_object_unref(later->invocation);
    if (later->answer)
        g_variant_unref(later->answer);
    delete later;
}

} // namespace

SessionBus::SessionBus() {
    auto config = dir_.path() / "bus.conf";
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("session bus: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is the one named in --print-address below. The copy loses the close-on-exec
    // flag and so survives into the daemon.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    // Its complaints about limits it may not raise are no concern of the tests.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string config_arg = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=3", nullptr};
    int failed = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (failed != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("session bus: dbus-daemon cannot be started");
    }
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0 && address_.find('\n') == std::string::npos;)
        address_.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    // The address ends at the newline; if none came, find() gives npos and the whole text is kept.
    address_ = address_.substr(0, address_.find('\n'));
    if (address_.empty())
        throw std::runtime_error("session bus: dbus-daemon printed no address");
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
    env_.reset();
    kill(pid_, SIGTERM);
    // Reaps the daemon, so it has ended before the members of this object go.
    waitpid(pid_, nullptr, 0);
}

struct NotificationServer::State {
    std::vector<std::string> capabilities;
    mutable std::mutex mutex; // guards calls and delay
    std::vector<Call> calls;
    std::chrono::milliseconds delay{0};

    // With a context of its own, the server does not depend on anyone running the default main
    // loop, and its callbacks stay off the test's thread.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    guint32 next_id = 1; // the server's thread only
    std::thread thread;

    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context); // drops the answers still held back
    }

    // Runs on the server's thread, inside the loop started by run(). It owns `invocation` and has
    // to answer it or pass it on.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        Call call{method, "", ""};
        // Stays null for CloseNotification, which has no return value; GLib sends an empty reply
        // for it.
        GVariant* answer = nullptr;
        std::string_view name = method;
        if (name == "Notify") {
            const gchar *summary = nullptr, *body = nullptr;
            // In the signature above, children 3 and 4 of Notify are its third and fourth strings.
            // The `&s` format borrows them from `params`, so they are copied into the call.
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            call.summary = summary;
            call.body = body;
            // Ids count up from 1: the first Notify is answered with 1, the second with 2.
            answer = g_variant_new("(u)", self->next_id++);
        } else if (name == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (const auto& c : self->capabilities)
                g_variant_builder_add(&caps, "s", c.c_str());
            answer = g_variant_new("(as)", &caps);
        } else if (name == "GetServerInformation") {
            answer = g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2");
        }
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(self->mutex);
            // The call is recorded before it is answered, so a client that has its reply can rely
            // on finding the call in calls(). The lock is released before any answer is sent.
            self->calls.push_back(call);
            delay = self->delay;
        }
        if (delay.count() == 0) {
            g_dbus_method_invocation_return_value(invocation, answer);
            return;
        }
        // A new variant is floating; sinking it gives Later a real reference that lasts until the
        // timer fires or is dropped.
        auto* later = new Later{invocation, answer ? g_variant_ref_sink(answer) : nullptr};
        GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(timer, answer_later, later, drop_later);
        // Attached to the server's own context, so the answer is sent from the same thread as the
        // others and destroying the context drops it.
        g_source_attach(timer, self->context);
        // The context holds its own reference after the attach.
        g_source_unref(timer);
    }

    // Serves the bus until the loop is told to quit; `ready` gets the empty text once the name is
    // ours, else what failed.
    void run(const std::string& address, std::promise<std::string>& ready) {
        // GDBus delivers calls to the context that is the thread's default when the object is
        // registered, so this has to come before the connection and the registration.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
        auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* bus =
            node ? g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error)
                 : nullptr;
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever sees the name owned
        // also finds the object. A failing step skips the rest and leaves its reason in `error`.
        if (bus &&
            g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, this, nullptr,
                                              &error) != 0 &&
            own_name(bus, &error)) {
            // The promise lives in the constructor's frame, which may be gone once the value is
            // set, so `ready` must not be used after this.
            ready.set_value("");
            g_main_loop_run(loop);
        } else {
            ready.set_value(take_error(error));
        }
        if (bus) {
            // Closing the connection gives up the name, so that a later server can take it.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node)
            g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    // Queues for the name and waits until the bus says it is ours: an earlier holder that just
    // closed its connection may not have been noticed yet.
    static bool own_name(GDBusConnection* bus, GError** error) {
        // Flags of 0 place the request in the queue if the name is taken. The reply is not
        // evaluated, as it may only say that the request is queued.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kName, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
        if (!r)
            return false;
        g_variant_unref(r);
        std::string me = g_dbus_connection_get_unique_name(bus);
        return eventually([&] {
            GVariant* owner = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr);
            // No owner at the moment is not a failure; it only means that the name is not ours
            // yet.
            if (!owner)
                return false;
            const gchar* name = nullptr;
            g_variant_get(owner, "(&s)", &name);
            // `name` points into `owner`, so the comparison has to come before the release.
            bool ours = me == name;
            g_variant_unref(owner);
            return ours;
        });
    }
};

NotificationServer::NotificationServer(const SessionBus& bus, std::vector<std::string> capabilities)
    : state_(std::make_unique<State>()) {
    // Set before the thread starts and not changed afterwards, which is why on_call() reads it
    // without the mutex.
    state_->capabilities = std::move(capabilities);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    state_->thread =
        std::thread([state = state_.get(), address = bus.address(), &ready] { state->run(address, ready); });
    // Blocks until run() has reported, which also keeps `ready` alive for as long as the thread
    // needs it.
    auto failure = started.get();
    if (!failure.empty()) {
        // The throw destroys the state, and destroying a std::thread that is still joinable would
        // end the whole program.
        state_->thread.join();
        throw std::runtime_error("notification server: " + failure);
    }
}

NotificationServer::~NotificationServer() {
    // Through the loop's own context: a quit before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop, nullptr);
    // Once attached, the source waits in the context until the loop runs, even if the thread has
    // only just reported that it is ready.
    g_source_attach(quit, state_->context);
    g_source_unref(quit);
    // The thread uses the loop and the context to its end, so the state may go only after this.
    state_->thread.join();
}

void NotificationServer::answer_after(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    // Takes effect for calls that arrive from now on; answers already waiting keep their timers.
    state_->delay = delay;
}

std::vector<NotificationServer::Call> NotificationServer::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<std::string> NotificationServer::summaries() const {
    std::vector<std::string> out;
    // Works on the copy that calls() returns, so the mutex is not held during the filtering.
    for (const auto& c : calls())
        if (c.method == "Notify")
            out.push_back(c.summary);
    return out;
}

} // namespace testing_support
