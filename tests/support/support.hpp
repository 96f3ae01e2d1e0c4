#pragma once
// Shared test fixtures: a temporary home folder, a headless application with its state, and a
// way to call commands through the real dispatcher.

#include "command.hpp"
#include "commands.hpp"
#include "shell/headless.hpp"
#include "support/sanitizer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testing_support {

// An application that shows nothing and runs main-thread work at once; tests and benchmarks
// override the channel they observe.
class QuietApp : public app::App {
  public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    bool send(app::ChannelId, const nlohmann::ordered_json&) override { return true; }
    bool send_bytes(app::ChannelId, std::span<const std::byte>) override { return true; }
    void message_dialog(std::string_view, std::string_view, app::DialogKind) override {}
    void set_theme(app::Theme) override {}
    void set_badge(std::optional<std::int64_t>) override {}
    void exit(int) override {}
    void restart() override {}
    void post_main(std::function<void()> work) override { work(); }
    bool page_reachable() const override { return true; }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
};

// A fresh folder removed at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders at a temporary folder for the test's life. With
// `support_dir_bytes`, HOME lies that much deeper inside it that the support folder's path has that
// many bytes.
class TempHome {
  public:
    explicit TempHome(std::size_t support_dir_bytes = 0);
    ~TempHome();
    const std::filesystem::path& path() const { return home_; }
    std::filesystem::path support_dir() const;
    std::filesystem::path log_dir() const;

  private:
    TempDir dir_;
    std::filesystem::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets an environment variable for the scope (unsets it for no value), then puts it back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A headless application after the set-up step, in a temporary home.
class AppFixture {
  public:
    // `support_dir_bytes` as for TempHome.
    explicit AppFixture(std::size_t support_dir_bytes = 0);
    shell::Headless& app() { return *app_; }
    const TempHome& home() const { return home_; }
    // Calls a command through the dispatcher and waits for its reply (pumping the main queue).
    command::Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object());

  private:
    TempHome home_;
    std::unique_ptr<shell::Headless> app_;
};

// Calls through a dispatcher on any application; waits up to 60 s.
command::Outcome call(const commands::Dispatcher& dispatcher, shell::Headless& app, const std::string& name,
                      nlohmann::json args = nlohmann::json::object());
// The dispatcher with every command.
const commands::Dispatcher& dispatcher();

// Polls `done` until it holds, for at most kHungAfter; false when it never did.
bool eventually(const std::function<bool()>& done);

// Threads of this process, as the system counts them (/proc/self/task).
std::size_t process_threads();

// `inner` inside `depth` arrays ('[') or objects ('{', each holding its value at key "k").
std::string nested(std::size_t depth, std::string_view inner = "0", char open = '[');

// Runs a command line and answers its standard output; fails the test on a non-zero exit.
std::string sh(const std::string& command);

// Rewrites `file` (files::replace_file, as a user's file) in a child process that the system kills
// half-way through writing, after the temporary file was made and before the rename: what a crash
// or a kill at that moment leaves behind.
void write_killed_midway(const std::filesystem::path& file);

// File modes hold for the calling thread while this lives, as for an ordinary user, also where
// the tests run as root or in a user namespace of their own (the thread's file-permission
// overrides are set aside).
class ModesHold {
  public:
    ModesHold();
    ~ModesHold();
    ModesHold(const ModesHold&) = delete;
    ModesHold& operator=(const ModesHold&) = delete;

  private:
    unsigned effective_ = 0;
    bool changed_ = false;
};

} // namespace testing_support
