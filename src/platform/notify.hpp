#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the session bus), called
// over GDBus. libnotify gives no way to limit how long its calls wait (25 s each), and a slow
// server would hold every notification queued behind it for that long; here every call has a
// short limit. The server's capabilities are read once, and again only when another process has
// taken the name or a call failed. The notifications carry no actions: nothing listens for the
// server's signals.
//
// Every call blocks on D-Bus: call from the notification sender's thread, never the main thread.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace notify {

// How long one call to the bus or the server may take before the notification is given up.
inline constexpr std::chrono::milliseconds kCallLimit{3000};

class Server {
  public:
    explicit Server(std::string app_name, std::chrono::milliseconds call_limit = kCallLimit);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Shows one notification: the summary as plain text, the body escaped when the server reads
    // markup. Waits at most a few call limits; the error text when it was not shown.
    std::expected<void, std::string> show(std::string_view summary, std::string_view body);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace notify
