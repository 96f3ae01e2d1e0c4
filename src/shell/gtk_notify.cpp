// Desktop notifications, and the window's focus.

#include "platform/notify.hpp"
#include "shell/gtk_impl.hpp"
#include "shell/notify_sender.hpp"

#include <string>

namespace shell {

namespace {

// Never destroyed: at the exit its thread may still wait on the server.
NotifySender& sender() {
    static auto* server = new notify::Server("Vantorel Tavrick");
    static auto* s =
        new NotifySender([](const NotifySender::Note& n) { (void)server->show(n.summary, n.body); });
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
