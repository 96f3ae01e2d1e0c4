#pragma once
// A D-Bus session bus of the test's own (no service on it starts on demand), and a stand-in desktop
// notification server on it that logs every call and answers at once or after a delay.

#include "support/support.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// Starts a bus daemon and points DBUS_SESSION_BUS_ADDRESS at it for the scope.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
};

// Holds org.freedesktop.Notifications on the bus from construction (once an earlier holder has
// gone) to destruction, on a thread of its own.
class NotificationServer {
  public:
    struct Call {
        std::string method, summary, body; // summary and body for Notify only
        bool operator==(const Call&) const = default;
    };

    explicit NotificationServer(const SessionBus& bus,
                                std::vector<std::string> capabilities = {"body", "body-markup"});
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // How long each call received from now on waits for its answer; zero answers at once.
    void answer_after(std::chrono::milliseconds delay);
    // Every call received so far, in order.
    std::vector<Call> calls() const;
    // The summaries of the Notify calls received so far, in order.
    std::vector<std::string> summaries() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testing_support
