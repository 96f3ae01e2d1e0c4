// Desktop notifications through libnotify, and the window's focus.

#include "shell/gtk_impl.hpp"
#include "shell/notify_sender.hpp"

#include <libnotify/notify.h>
#include <string>

namespace shell {

namespace {

std::mutex g_notify_mutex; // guards libnotify's global state (initialisation, server capabilities)

// The body as the notification server reads it: servers that take markup need & < > escaped.
std::string body_for_server(std::string_view body) {
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next)
        markup = markup || std::string_view(static_cast<const char*>(c->data)) == "body-markup";
    g_list_free_full(caps, g_free);
    if (!markup)
        return std::string(body);
    std::string out;
    for (char ch : body) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

void show(const std::string& summary, const std::string& body) {
    std::lock_guard lock(g_notify_mutex);
    if (!notify_is_initted() && !notify_init("Vantorel Tavrick"))
        return;
    auto text = body_for_server(body);
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error))
        g_clear_error(&error);
    g_object_unref(n);
}

// Never destroyed: at the exit its thread may still wait on the server.
NotifySender& sender() {
    static auto* s = new NotifySender([](const NotifySender::Note& n) { show(n.summary, n.body); });
    return *s;
}

} // namespace

bool Gtk::window_focused() const {
    return impl_->focused.load();
}

void Gtk::show_notification(std::string_view summary, std::string_view body) {
    // The service is a D-Bus peer that may be slow or absent: the caller does not wait for it.
    sender().post({std::string(summary), std::string(body)});
}

} // namespace shell
