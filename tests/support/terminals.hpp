/*
 * Gives tests a fixture that starts terminals through the dispatcher's commands, attaches channels
 * to them and pumps the application until the expected output or state appears. Terminal options
 * are built as JSON, passed to the spawn command, and the results are read back from channels,
 * events or the session's scrollback. Tear-down forgets every listed terminal and waits for the
 * threads to finish while the application still exists.
 */
#pragma once
// Helpers for tests that run real terminals through the dispatcher.

#include "pty.hpp"
#include "support/sanitizer.hpp"
#include "support/support.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace testing_support {

inline constexpr auto kTerminalTimeout = kHungAfter;

// A channel argument as the page sends it.
inline nlohmann::json channel_arg(std::uint64_t id) {
    // Id 7 becomes {"__channel": 7}.
    return {{"__channel", id}};
}

// An application fixture whose terminals are removed, and their threads ended, before the
// application goes away.
class TerminalFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const auto& info : pty::list(fx.app()))
            pty::forget(fx.app(), info.id);
        auto deadline = std::chrono::steady_clock::now() + kTerminalTimeout;
        // The main queue is pumped while waiting, and the deadline turns a stuck thread into a
        // failed check below instead of a hang.
        while (pty::running_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
            fx.app().pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(pty::running_threads(), 0u) << "terminal threads still running";
    }

    nlohmann::json options(const std::string& id, const std::string& cmd, std::vector<std::string> args = {},
                           bool restore = false) {
        return {{"id", id},
                {"cwd", dir.path().string()},
                {"cmd", cmd},
                {"args", args},
                {"env", nlohmann::json::object()},
                {"cols", 80},
                {"rows", 24},
                {"restore", restore}};
    }
    command::Outcome spawn(const nlohmann::json& opts) { return fx.call("pty_spawn", {{"options", opts}}); }
    // Spawns `sh -c script` and attaches channel `channel` to it.
    void run_script(const std::string& id, const std::string& script, app::ChannelId channel) {
        auto s = spawn(options(id, "sh", {"-c", script}));
        // A failed assertion leaves only this helper: the attach is skipped, but the calling test
        // goes on.
        ASSERT_TRUE(s.ok) << s.value;
        auto a = fx.call("pty_attach", {{"id", id}, {"channel", channel_arg(channel)}});
        ASSERT_TRUE(a.ok) << a.value;
    }
    bool wait_bytes(app::ChannelId channel, const std::string& needle) {
        return fx.app().pump_until(
            [&] { return fx.app().channel_bytes(channel).find(needle) != std::string::npos; },
            kTerminalTimeout);
    }
    bool wait(const std::function<bool()>& done) { return fx.app().pump_until(done, kTerminalTimeout); }
    std::vector<shell::Headless::Event> exits() { return fx.app().events("pty-exit"); }
    // A copy of a terminal's scrollback.
    std::string scrollback(const std::string& id) {
        auto& manager = fx.app().state<pty::PtyManager>();
        // The manager's lock is taken before the output's and held throughout, so the session
        // stays in the map while it is read. The returned string is built before either lock is
        // released, and an unknown id gives an empty one.
        std::lock_guard lock(manager.mutex);
        auto it = manager.sessions.find(id);
        if (it == manager.sessions.end())
            return {};
        std::lock_guard output_lock(it->second->output->mutex);
        return it->second->output->output.scrollback.contents();
    }

    // Members are destroyed in reverse order, so the terminals' working folder goes before the
    // application, both after TearDown.
    AppFixture fx;
    TempDir dir;
};

} // namespace testing_support
