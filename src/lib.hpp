#pragma once
// Start-up, the command dispatcher, and the exit protocol of the desktop application.
//
// Threading: the dispatcher, the set-up step and the exit handler run on the main thread.
// Asynchronous commands run on blocking::tasks() and hand their reply back to the main thread;
// long ones (Mode::Long: a row whose command waits on an outside program, as the workspace tool or
// git init) each on a thread of their own, so that they never hold a thread of the short commands.

#include "app.hpp"
#include "command.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lib {

class Dispatcher {
  public:
    using Reply = std::function<void(command::Outcome)>;

    explicit Dispatcher(std::vector<command::Command> commands);

    // Answers false when `name` is not a command (the shell rejects it with not_found);
    // otherwise `reply` runs exactly once, on the main thread.
    bool dispatch(shell::App& app, std::string_view name, nlohmann::json args, Reply reply) const;
    const command::Command* find(std::string_view name) const;
    std::size_t size() const { return table_.size(); }

  private:
    std::unordered_map<std::string, command::Command> table_;
};

// The page's 107 commands.
std::vector<command::Command> all_commands();
// Dispatches, rejecting unknown names; what a shell calls for every command message.
void handle_message(const Dispatcher& dispatcher, shell::App& app, std::string_view name, nlohmann::json args,
                    Dispatcher::Reply reply);

// Registers the shared state in its order (all but db::Db, which the set-up step adds).
void register_state(shell::App& app);
// The set-up step; an error fails the start.
std::expected<void, std::string> setup(shell::App& app);
// Called for every exit request: before the quit is confirmed it prevents the exit and asks the
// page (or, with no page to ask, confirms it itself); after, it prevents the exit once more while
// the terminals' output is saved off the main thread, then asks for it again and allows it.
bool on_exit_request(shell::App& app, shell::ExitCause cause);
// The URLs of a deep-link notification in order (schemes in lower case), or nothing when the
// payload is not a JSON array of absolute URLs.
std::optional<std::vector<std::string>> deep_link_urls(const nlohmann::json& payload);
// Hands each URL of a deep-link notification to the account client; an unreadable one is ignored.
void on_deep_link(shell::App& app, const nlohmann::json& payload);

// The desktop application: runs until the quit is confirmed; answers the process exit code.
int run(int argc, char** argv);

} // namespace lib
