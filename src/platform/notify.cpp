#include "platform/notify.hpp"

#include "try.hpp"

#include <gio/gio.h>
#include <mutex>

namespace notify {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown D-Bus error";
    if (error)
        g_error_free(error);
    return text;
}

// D-Bus carries only valid UTF-8; what an agent wrote may not be.
std::string valid_utf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

std::string escape_markup(std::string_view body) {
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

} // namespace

struct Server::State {
    std::string app_name;
    int limit_ms = 0;
    std::mutex mutex; // guards the connection and what is known of the server
    GDBusConnection* bus = nullptr;
    // The unique bus name of the process whose capabilities were read; empty while they are to be
    // read (again).
    std::string server;
    bool markup = false;

    ~State() {
        if (bus)
            g_object_unref(bus);
    }

    // A connection of our own, so that no other user of the session bus shares its fate (a shared
    // one ends the process when the bus goes); made anew once the bus has closed it.
    std::expected<void, std::string> connect() {
        if (bus && !g_dbus_connection_is_closed(bus))
            return {};
        if (bus)
            g_object_unref(bus);
        bus = nullptr;
        server.clear();
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address)
            return std::unexpected(take_error(error));
        auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
        g_free(address);
        if (!bus)
            return std::unexpected(take_error(error));
        return {};
    }

    // Who holds the server's name now, asked of the bus (which always answers at once); empty when
    // nobody does (a server the bus starts on demand).
    std::expected<std::string, std::string> name_owner() {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner", g_variant_new("(s)", kName),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
        if (!reply && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            g_error_free(error);
            return std::string();
        }
        if (!reply)
            return std::unexpected(take_error(error));
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string out = owner;
        g_variant_unref(reply);
        return out;
    }

    // Asks the server behind the name, noting which process answered.
    std::expected<void, std::string> read_capabilities() {
        GDBusMessage* call = g_dbus_message_new_method_call(kName, kPath, kName, "GetCapabilities");
        GError* error = nullptr;
        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
            bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, limit_ms, nullptr, nullptr, &error);
        g_object_unref(call);
        if (!reply)
            return std::unexpected(take_error(error));
        const gchar* sender = g_dbus_message_get_sender(reply);
        std::string from = sender ? sender : "";
        bool reads_markup = false;
        if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
            // The bus answers for a name that nobody holds or it could not start; a server that
            // answers with an error has no capabilities to tell.
            if (from.empty() || from == kBus) {
                g_dbus_message_to_gerror(reply, &error);
                g_object_unref(reply);
                return std::unexpected(take_error(error));
            }
        } else if (GVariant* body = g_dbus_message_get_body(reply);
                   body && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
            GVariant* caps = g_variant_get_child_value(body, 0);
            const gchar** list = g_variant_get_strv(caps, nullptr);
            for (const gchar** c = list; *c; ++c)
                reads_markup = reads_markup || std::string_view(*c) == "body-markup";
            g_free(list);
            g_variant_unref(caps);
        }
        g_object_unref(reply);
        server = from;
        markup = reads_markup;
        return {};
    }

    // Sent to the process whose capabilities were read, so that a server that took the name
    // meanwhile never gets a body written for another.
    std::expected<void, std::string> send(std::string_view summary, std::string_view body) {
        auto title = valid_utf8(summary);
        auto text = valid_utf8(markup ? escape_markup(body) : std::string(body));
        GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                                       text.c_str(), nullptr, nullptr, -1);
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, server.c_str(), kPath, kName, "Notify", args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
        if (!reply)
            return std::unexpected(take_error(error));
        g_variant_unref(reply);
        return {};
    }

    std::expected<void, std::string> show(std::string_view summary, std::string_view body) {
        TRY(connect());
        // Capabilities about to be read anyway need no owner to be checked against.
        if (!server.empty() && TRY(name_owner()) != server)
            server.clear();
        if (server.empty())
            TRY(read_capabilities());
        return send(summary, body);
    }
};

Server::Server(std::string app_name, std::chrono::milliseconds call_limit)
    : state_(std::make_unique<State>()) {
    state_->app_name = valid_utf8(app_name);
    state_->limit_ms = static_cast<int>(call_limit.count());
}

Server::~Server() = default;

std::expected<void, std::string> Server::show(std::string_view summary, std::string_view body) {
    std::lock_guard lock(state_->mutex);
    auto shown = state_->show(summary, body);
    if (!shown)
        state_->server.clear(); // what failed may have been the server: ask it afresh next time
    return shown;
}

} // namespace notify
