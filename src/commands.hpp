#pragma once
// The command table: the page's commands, and the dispatcher that runs them.
//
// Threading: the dispatcher runs on the main thread. Asynchronous commands run on blocking::tasks()
// and hand their reply back to the main thread, each kind in its lane: at most its row's `at_once`
// calls run, the others wait in the lane's queue and hold no thread. Long ones (Mode::Long: a row
// whose command waits on an outside program, as the workspace tool or git init) each run on a
// thread of their own, so that they never hold a thread of the short commands.

#include "app.hpp"
#include "command.hpp"

#include <functional>
#include <memory>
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
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers false when `name` is not a command (the shell rejects it with not_found);
    // otherwise `reply` runs exactly once, on the main thread. With `render`, a command that runs
    // off the main thread answers with its text rendered there (command::render).
    bool dispatch(app::App& app, std::string_view name, nlohmann::json args, Reply reply,
                  bool render = false) const;
    const command::Command* find(std::string_view name) const;
    std::size_t size() const { return table_.size(); }

  private:
    struct Runtime;
    std::unordered_map<std::string, command::Command> table_;
    // The lanes and the shared calls in flight; the tasks hold it too, so that a call still running
    // when the dispatcher goes finds it.
    std::shared_ptr<Runtime> runtime_;
};

// The page's 107 commands.
std::vector<command::Command> all_commands();
// Dispatches, rejecting unknown names; what a shell calls for every command message.
void handle_message(const Dispatcher& dispatcher, app::App& app, std::string_view name, nlohmann::json args,
                    Dispatcher::Reply reply, bool render = false);

} // namespace commands
