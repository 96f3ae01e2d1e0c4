#pragma once
// The command table: the page's commands, and the dispatcher that runs them.
//
// Threading: the dispatcher runs on the main thread. Asynchronous commands run on blocking::tasks()
// and hand their reply back to the main thread; long ones (Mode::Long: a row whose command waits on
// an outside program, as the workspace tool or git init) each on a thread of their own, so that
// they never hold a thread of the short commands.

#include "app.hpp"
#include "command.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace commands {

class Dispatcher {
  public:
    using Reply = std::function<void(command::Outcome)>;

    explicit Dispatcher(std::vector<command::Command> commands);

    // Answers false when `name` is not a command (the shell rejects it with not_found);
    // otherwise `reply` runs exactly once, on the main thread.
    bool dispatch(app::App& app, std::string_view name, nlohmann::json args, Reply reply) const;
    const command::Command* find(std::string_view name) const;
    std::size_t size() const { return table_.size(); }

  private:
    std::unordered_map<std::string, command::Command> table_;
};

// The page's 107 commands.
std::vector<command::Command> all_commands();
// Dispatches, rejecting unknown names; what a shell calls for every command message.
void handle_message(const Dispatcher& dispatcher, app::App& app, std::string_view name, nlohmann::json args,
                    Dispatcher::Reply reply);

} // namespace commands
