// The web view: the asset scheme, the page's bridge (user script and message handler), the
// navigation policy, automation, and the channels back to the page.

#include "build_config.hpp"
#include "logging.hpp"
#include "shell/answer_pieces.hpp"
#include "shell/assets.hpp"
#include "shell/gtk_impl.hpp"
#include "shell/message.hpp"
#include "shell/policy.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <libsoup/soup.h>
#include <memory>

namespace shell {

namespace {

// The same name is used for the request handler and for the security manager's registrations in
// create_web_view, so the three have to change together.
constexpr const char* kScheme = "tavrick";
// Bytes of one channel kept in one message before a new one starts, and the size of one delivery
// into the page. The page's emulator parses a message as one task, so a message stays small
// enough to leave the page free for keys and frames in between; a delivery holds several.
constexpr std::size_t kMaxBytesItem = 128 << 10;
// The limit is tested after an item has been appended, so a delivery can run past it by one item.
// A full 128 KiB byte item alone becomes 174,764 characters of base64.
constexpr std::size_t kMaxScript = 1 << 20;
// How often the web process measures its own memory against WebKit's thresholds (30 s unless
// set). The measurement reads the whole of /proc/self/smaps on the page's thread: 40 ms for a bare
// page and about 100 ms with a big change list loaded, a frame missed and keys held each time.
// Its thresholds sit at a third and a half of WebKit's memory limit, which the page nears over
// minutes if at all, so a check every few minutes still catches it.
constexpr double kMemoryCheckSeconds = 300;

// Base64 for the channel's hot path: libsodium's and GLib's encoders are constant-time or
// byte-at-a-time and cost more than the page's decoder; a table of 12-bit pairs is about five
// times faster.
void append_base64(std::string& out, std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Entry i holds the two characters for a 12-bit value, the upper six bits first. The table is
    // built once, on the first call, and is read-only afterwards.
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> t{};
        for (int i = 0; i < 4096; ++i)
            t[static_cast<std::size_t>(i)] = {alphabet[i >> 6], alphabet[i & 63]};
        return t;
    }();
    auto start = out.size();
    // Grown once to the final size, rounded up to whole groups of four: 4 bytes give (4 + 2) / 3 *
    // 4 = 8 characters. The raw pointer taken next stays valid because nothing resizes the string
    // after this.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // Three bytes make 24 bits, looked up as two halves. "Man" is 0x4d616e: 0x4d6 gives "TW"
        // and 0x16e gives "Fu".
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, pairs[v & 0xfff].data(), 2);
    }
    // One or two bytes are left over, and the missing ones count as zero bits and show as padding.
    // A lone "M" (0x4d) becomes "TQ==".
    if (i < n) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (i + 1 < n)
            v |= std::uint32_t(in[i + 1]) << 8;
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

// Wall-clock time with a fraction, so a difference between two readings is off if the system clock
// is set in between. The channel code reads it just for the automation marks.
double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // WebKit hands over every request for the scheme, whatever its host, so the host is checked
    // here before the path is looked up.
    if (origin_of(uri) != impl->context.asset_origin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto answer = serve_asset(impl->context, webkit_uri_scheme_request_get_path(request));
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are wrapped without a copy and WebKit reads the stream after this function has
    // returned. The body must therefore refer to memory that outlives the request, not to storage
    // owned by the local answer.
    GBytes* bytes = g_bytes_new_static(answer->body.data(), answer->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
    auto content_type = answer->mime == "text/html" ? std::string("text/html; charset=utf-8") : answer->mime;
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", impl->context.asset_origin.c_str());
    if (answer->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer->content_security_policy->c_str());
    // The response takes over the headers here, which is why they are not released with the other
    // objects below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers a message with `text` as a string and lets go of the reply and the page's context.
void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    // The text passes as a C string and would end at a NUL character. JSON text escapes that
    // character, so it arrives whole.
    JSCValue* result = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
}

// A piece of a long answer goes as its bare text, which the installed script joins.
void send_piece(Gtk::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* js,
                const nlohmann::json& args) {
    // Accepts a non-negative integer and nothing else: a missing key, "3", -1 or 1.5 all give no
    // value. When args is not an object, find returns end() and the result is the same.
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::uint64_t>();
    };
    auto answer = number("answer");
    auto index = number("piece");
    auto piece = answer && index ? impl.answer_pieces.take(*answer, *index) : std::nullopt;
    if (piece)
        return reply_with_text(reply, js, *piece);
    // An error makes the page's promise reject, so the caller cannot mistake the failure for a
    // piece of text.
    webkit_script_message_reply_return_error_message(reply, "no such answer piece");
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
}

// Checks run from the most general to the most specific: the page's origin, the message's shape,
// answer pieces, test answers, the shell's own operations, and last the application's commands.
// Each path returns TRUE, which tells WebKit that the reply is taken care of here, now or later.
gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    // An answer may come long after this handler returns, so the reply and the context are both
    // kept alive. reply_with_text and send_piece drop these references, so each message must be
    // answered exactly once: a second answer would use freed objects, and none would leak them.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // The page's serial is copied when the message arrives, so that an answer finishing after a
    // reload can be told from one for the current page.
    auto deliver = [impl, reply, js, page = impl->page_serial](command::Outcome outcome) {
        // The answer goes as its JSON text, which the page parses: a value made here would be
        // parsed on this thread, which also takes the keyboard, then walked and rebuilt object
        // by object in the page, seconds for a change list of 25,000 files. A long text is kept
        // for the page to pull in pieces; a page that has gone pulls nothing.
        auto text = outcome.text.empty() ? command::answer_text(outcome) : std::move(outcome.text);
        // Only the asking page can fetch pieces, and the store is cleared when the page changes,
        // so a late answer is not held. It goes out as it is when short, and as "null" when it is
        // over kPieceBytes.
        if (page == impl->page_serial)
            text = impl->answer_pieces.hold(std::move(text));
        else if (text.size() > kPieceBytes)
            text = "null";
        reply_with_text(reply, js, text);
    };
    // For answers made in the shell. The text is left empty, so deliver builds it from the value.
    auto answer = [deliver](bool ok, nlohmann::ordered_json v) {
        deliver(command::Outcome{ok, std::move(v), {}});
    };

    // The conversion can return null, for instance for undefined. The parser then gets the JSON
    // text "null" and not a null pointer.
    gchar* text = jsc_value_to_json(value, 0);
    auto message = read_command_message(text ? text : "null");
    g_free(text);
    std::string cmd = message ? message->cmd : std::string();
    // The origin comes from the address recorded at the last commit, not from anything in the
    // message. page_alive is also false from the end of a web process until a trusted page commits
    // again.
    if (!trusted_origin(impl->context, impl->committed_uri) || !impl->page_alive) {
        logging::logger("shell")->warn("refused command `{}` from {}", cmd, impl->committed_uri);
        answer(false, not_allowed(cmd.empty() ? "(none)" : cmd));
        return TRUE;
    }
    if (!message || cmd.empty()) {
        // A parse error with its own text is passed on. An empty error, or a well-formed message
        // with an empty command, gets the general wording.
        bool said = !message && !message.error().empty();
        answer(false, said ? message.error() : "malformed command: expected {cmd, args}");
        return TRUE;
    }
    auto args = std::move(message->args);
    // Handled ahead of the test answers, so automation cannot intercept the fetching of a long
    // answer. send_piece settles the reply itself, so deliver must not be called on this path.
    if (cmd == "shell:answer_piece") {
        send_piece(*impl, reply, js, args);
        return TRUE;
    }
    // Under automation a test can answer any call in advance, the shell's own dialogs included.
    if (impl->automation && cmd != "shell:test_answer" && impl->test_answer(cmd, answer))
        return TRUE;
    // Shell operations work while the application is still starting; the commands below wait for
    // set_up.
    if (cmd.starts_with("shell:")) {
        impl->shell_operation(cmd, std::move(args), answer);
        return TRUE;
    }
    if (!impl->set_up) {
        answer(false, "the application is still starting");
        return TRUE;
    }
    // Must come before the hook, which is to see application channel ids and not the page's own.
    // Coming after all the refusals, it opens no routes for a command that never runs.
    impl->route_channels(args);
    impl->hooks.command(impl->self, cmd, std::move(args), deliver);
    return TRUE;
}

// Returns true when the address was a followed link that the policy allows, even if the system's
// opener then fails. That failure is just logged, and false means that nothing was tried.
bool link_out(Gtk::Impl& impl, WebKitNavigationAction* action) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !check_open_url(impl.context, uri))
        return false;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        logging::logger("shell")->warn("cannot open {}: {}", uri, error->message);
        g_error_free(error);
    }
    return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    // A response decision carries no navigation action, so the cast below would be wrong for it.
    // FALSE leaves it to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only navigation inside the existing view can pass. A request for a new window falls through
    // even for the application's own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && trusted_origin(impl->context, uri))
        return FALSE;
    // Anything else stays out of the window: a link the user followed goes to the system's opener.
    if (!link_out(*impl, action))
        logging::logger("shell")->info("refused navigation to {}", uri ? uri : "(none)");
    // Both steps are needed: ignore cancels the navigation, and TRUE keeps WebKit's default
    // handler from deciding it again.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    // Commit is the point where the new document replaces the old one. Acting earlier would cut
    // off a page that is still showing, for a load that may yet fail.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    // The address is stored first because page_alive is worked out from it. A page of another
    // origin leaves page_alive false, so it gets no channel data and its commands are refused.
    impl->committed_uri = uri ? uri : "";
    impl->new_page_generation();
    impl->page_alive = trusted_origin(impl->context, impl->committed_uri);
}

// page_alive goes false before the generation changes, so whatever a released producer tries to
// queue is refused. The load is posted to the main loop and not started inside WebKit's signal. A
// termination requested through the API neither reloads nor uses up one of the three restarts.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    impl->page_alive = false;
    impl->new_page_generation();
    logging::logger("shell")->error("the page's process ended ({})",
                                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // A fresh page beats an empty window; a page that keeps failing is left alone.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ++impl->page_restarts <= 3)
        impl->self.post_main([impl] { impl->load_page(); });
}

// TRUE tells WebKit the menu has been dealt with, so none appears.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// Returning null means no second view is ever made; a followed link opens outside instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    link_out(*static_cast<Gtk::Impl*>(data), action);
    return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
    static_cast<Gtk::Impl*>(data)->close_requested();
}

// Keeps the dropped files' paths under their drag context until on_drag_drop collects them. Data
// arriving again for the same drag replaces the earlier list.
void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris)
        return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
        // Gives null for an address that is not a local file, such as an http one. That entry is
        // skipped, and g_free accepts null.
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path)
            paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    impl->drag_paths[drag] = std::move(paths);
}

// The page places the pointer itself, so positions go out in physical pixels as the page expects.
nlohmann::ordered_json drag_position(GtkWidget* widget, gint x, gint y) {
    // With a scale factor of 2, the widget position (10, 20) goes out as (20, 40).
    int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", x * scale}, {"y", y * scale}};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    // insert reports true just the first time a drag is seen, so the first motion is sent as
    // "enter" and later ones as "over", until a leave or a drop removes the drag.
    bool entering = impl->drags_over.insert(drag).second;
    impl->self.emit("drag-drop",
                    {{"type", entering ? "enter" : "over"}, {"position", drag_position(widget, x, y)}});
    // FALSE lets the web view's own drag handling run as well.
    return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    // The paths are left in drag_paths on purpose: GTK emits drag-leave before drag-drop too, and
    // the drop still needs them.
    impl->drags_over.erase(drag);
    impl->self.emit("drag-drop", {{"type", "leave"}});
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    auto* impl = static_cast<Gtk::Impl*>(data);
    impl->drags_over.erase(drag);
    auto it = impl->drag_paths.find(drag);
    // Finds something only if on_drag_data has already run for this drag. An empty list, from a
    // drag without local files, sends no drop event but is still removed.
    if (it != impl->drag_paths.end()) {
        if (!it->second.empty())
            impl->self.emit(
                "drag-drop",
                {{"type", "drop"}, {"paths", it->second}, {"position", drag_position(widget, x, y)}});
        impl->drag_paths.erase(it);
    }
    return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // Automation drives the one existing view. The member is read when the signal fires, so the
    // session handler can be connected before the view exists.
    return static_cast<Gtk::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tavrick");
    webkit_application_info_set_version(info, 1, 20, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

} // namespace

// The order matters: the scheme, the script and the message handler are all in place before the
// view is built, so the first page loaded already has them.
void Gtk::Impl::create_web_view() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    // The memory settings can be given only while the context is being constructed, hence
    // g_object_new and not a plain constructor call.
    web_context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marked secure so that pages get the features kept for secure origins, and CORS-enabled so
    // that cross-origin requests to the scheme are possible at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string own = context.asset_origin + "/*";
    std::string dev = origin_of(context.dev_url) + "/*";
    // Limits the bridge script to the application's own pages, plus the development server's in
    // development. Otherwise the second entry is null and ends the list early.
    const char* allow[] = {own.c_str(), context.development ? dev.c_str() : nullptr, nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(context.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The name must match the detail in the signal below. The allow list limits the script and not
    // this handler, so on_ipc checks the origin for itself.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);

    // The context, content manager and automation flag are construction-time properties and cannot
    // be set on a finished view.
    view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                     content, "is-controlled-by-automation", automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, context.development);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    if (context.window.drag_drop) {
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

void Gtk::Impl::load_page() {
    // bare_page wins over development, and development over the packaged page. A restart after a
    // crash comes through here too and so picks the same address.
    std::string url = bare_page             ? context.asset_origin + "/blank.html"
                      : context.development ? context.dev_url
                                            : context.asset_origin + "/" + context.window.url;
    webkit_web_view_load_uri(view, url.c_str());
}

// Cuts every tie to the previous page. Waiting producers are collected under the lock and resumed
// after it is released, since a resumed one may call queue or wait_for_room, which take the same
// lock.
void Gtk::Impl::new_page_generation() {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(channel_mutex);
        ++generation;
        // next_channel is not reset, so ids are never reused across pages. A producer still
        // holding an old id finds no route and is refused.
        routes.clear();
        batches.clear();
        for (auto& [id, flow] : page_channels)
            flow.release(false, resume);
        page_channels.clear();
        // A flush held back by the old page's delivery leaves this set. Without the reset, new
        // items would never schedule a flush.
        flush_scheduled = false;
    }
    // Deliveries still out to the old page must not hold up the first flush for the new one.
    deliveries.reset();
    ++page_serial;
    answer_pieces.clear();
    resume_all(resume);
}

void Gtk::Impl::route_channels(nlohmann::json& args) {
    if (!args.is_object())
        return;
    // Looks at the top-level arguments only. {"out": {"__channel": 7}} has its 7 replaced in place
    // by a new application id; an object with a second key, or an id that is zero, negative or not
    // a number, is left as it is.
    for (auto& [key, value] : args.items()) {
        if (!value.is_object() || value.size() != 1 || !value.contains("__channel"))
            continue;
        const auto& id = value["__channel"];
        if (!id.is_number_unsigned() || id.get<std::uint64_t>() == 0)
            continue;
        value["__channel"] = open_channel(id.get<std::uint64_t>());
    }
}

app::ChannelId Gtk::Impl::open_channel(std::uint64_t page_id) {
    std::lock_guard lock(channel_mutex);
    app::ChannelId id = next_channel++;
    routes[id] = {page_id, generation};
    // Several application channels may lead to one page channel. try_emplace keeps an existing
    // flow, with the bytes it is still waiting to have acknowledged.
    page_channels.try_emplace(page_id);
    return id;
}

// Returns false, dropping resume uncalled, when the channel's page has gone. Otherwise the page
// channel's flow decides whether the caller has to wait.
bool Gtk::Impl::wait_for_room(app::ChannelId channel, std::uint64_t limit, std::function<void()> resume) {
    std::lock_guard lock(channel_mutex);
    auto route = routes.find(channel);
    if (route == routes.end() || route->second.generation != generation)
        return false;
    return page_channels[route->second.page_id].wait(limit, std::move(resume));
}

void Gtk::Impl::acknowledge(std::uint64_t page_id, std::uint64_t bytes) {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(channel_mutex);
        // An acknowledgement for an unknown channel, such as a late one from an earlier page, is
        // ignored.
        if (auto it = page_channels.find(page_id); it != page_channels.end())
            it->second.acknowledge(bytes, resume);
    }
    resume_all(resume);
}

void Gtk::Impl::close_page_channel(std::uint64_t page_id) {
    ChannelFlow::Resume resume;
    {
        std::lock_guard lock(channel_mutex);
        // The entry is released but stays in the map. queue looks flows up with operator[], so an
        // erased one would come back as a new, open channel.
        if (auto it = page_channels.find(page_id); it != page_channels.end())
            it->second.release(true, resume);
    }
    resume_all(resume);
}

// Returns false when the item was not taken: no live page, no current route, or a channel the page
// has closed. True means queued, not delivered.
bool Gtk::Impl::queue(app::ChannelId channel, std::string item, bool bytes) {
    if (!page_alive)
        return false;
    bool schedule = false;
    {
        std::lock_guard lock(channel_mutex);
        auto route = routes.find(channel);
        if (route == routes.end() || route->second.generation != generation)
            return false;
        auto& flow = page_channels[route->second.page_id];
        if (flow.closed)
            return false;
        // Only byte items count toward flow control, at their raw size before base64.
        if (bytes)
            flow.unacknowledged += item.size();
        // One batch per channel, in the order the channels first queued. A1, B1, A2 goes out as
        // A1, A2, then B1: order holds within a channel, not between channels.
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [&](const Batch& b) { return b.channel == channel; });
        if (batch == batches.end())
            batch = batches.insert(
                batches.end(), Batch{channel, route->second.page_id, {}, {}, automation ? epoch_ms() : 0});
        // Joins only onto a last item that is also bytes, so text queued in between keeps its
        // place. After 100 KiB, another 20 KiB is joined, but 10 KiB more would pass 128 KiB and
        // starts a new item. A single larger item is kept whole.
        if (bytes && !batch->items.empty() && batch->is_bytes.back() &&
            batch->items.back().size() + item.size() <= kMaxBytesItem) {
            batch->items.back() += item;
        } else {
            // items and is_bytes run in parallel, so both must grow together.
            batch->items.push_back(std::move(item));
            batch->is_bytes.push_back(bytes);
        }
        // Only the caller that finds the flag clear schedules a flush, so a burst of items shares
        // one.
        schedule = !flush_scheduled;
        flush_scheduled = true;
    }
    // Ahead of everything else the main loop has ready: a keystroke's echo waits behind nothing.
    if (schedule)
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                // The idle source holds a bare pointer, so this object must outlive any flush
                // still scheduled.
                static_cast<Gtk::Impl*>(data)->flush_channels();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    return true;
}

void Gtk::Impl::flush_channels() {
    // Held until the page has run the delivery that is out; flush_scheduled stays set meanwhile,
    // so the items that come schedule no flushes of their own.
    if (!deliveries.open())
        return;
    std::vector<Batch> out;
    double flushed = automation ? epoch_ms() : 0;
    {
        std::lock_guard lock(channel_mutex);
        // Taking the batches and clearing the flag under one lock means that a new item either is
        // in this flush or schedules the next. Encoding then runs without the lock and does not
        // block producers.
        out.swap(batches);
        flush_scheduled = false;
    }
    // What was taken is dropped here, as there is no page to receive it.
    if (!page_alive)
        return;
    for (const auto& batch : out) {
        if (automation) {
            std::size_t bytes = 0;
            for (const auto& item : batch.items)
                bytes += item.size();
            std::lock_guard lock(channel_mutex);
            // The cap bounds memory in long test runs. The closing 0 stands for not yet delivered
            // and is filled in below.
            if (delivery_marks.size() < 100000)
                delivery_marks.push_back({batch.page_id, bytes, batch.queued, flushed, 0});
        }
        std::string list = "[";
        for (std::size_t i = 0; i < batch.items.size(); ++i) {
            if (list.size() > 1)
                list += ',';
            if (batch.is_bytes[i]) {
                list += "{\"__bytes\":\"";
                append_base64(list, batch.items[i]);
                list += "\"}";
            } else {
                list += batch.items[i];
            }
            // Closes a delivery once the limit is reached or the items run out, then starts a new
            // array, so each delivery is complete JSON by itself.
            if (list.size() >= kMaxScript || i + 1 == batch.items.size()) {
                list += ']';
                deliver(batch.page_id, list);
                list = "[";
            }
        }
        if (automation) {
            std::lock_guard lock(channel_mutex);
            // Once the cap is reached no mark was added for this batch, and the last one already
            // has its time, so it is not overwritten. The time is that of handing over the script,
            // not of the page running it.
            if (!delivery_marks.empty() && delivery_marks.back().delivered == 0)
                delivery_marks.back().delivered = epoch_ms();
        }
    }
}

// The batch goes in as a string argument and is parsed with JSON.parse in the page: far cheaper
// than making the page's script parser read megabytes of literals.
void Gtk::Impl::deliver(std::uint64_t page_id, const std::string& messages) {
    if (!view)
        return;
    // If the bridge is absent the expression does nothing, yet the call still completes and its
    // answer still arrives.
    static const char* body = "window.__TAVRICK__ && window.__TAVRICK__.deliver(id, JSON.parse(messages))";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // JavaScript numbers are doubles, so ids are exact up to 2^53.
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(page_id)));
    g_variant_builder_add(&args, "{sv}", "messages",
                          g_variant_new_take_string(g_strndup(messages.data(), messages.size())));
    struct Out {
        Impl* impl;
        std::uint64_t epoch;
    };
    webkit_web_view_call_async_javascript_function(
        view, body, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Out> out(static_cast<Out*>(data));
            GError* error = nullptr;
            // The outcome is discarded, but a failed call must still be reported to deliveries
            // below, or later flushes would stay held.
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            g_clear_error(&error);
            // The epoch ties this answer to the deliveries it was sent with. When the way is clear
            // again the flush is called directly, because flush_scheduled is still set and no idle
            // callback is waiting.
            if (out->impl->deliveries.answered(out->epoch))
                out->impl->flush_channels();
        },
        new Out{this, deliveries.sent()});
}

} // namespace shell
