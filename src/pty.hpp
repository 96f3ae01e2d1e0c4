#pragma once
// Terminal sessions in pseudo-terminals.

#include <string>

namespace shell {
class App;
}

namespace pty {

// The terminal sessions by terminal id.
struct PtyManager {};

// Removes saved output that no session record names.
void clean_saved_output(shell::App& app);
// Removes a terminal (hanging up a running one) and its saved output; an unknown id is ignored.
void forget(shell::App& app, const std::string& id);
// Saves the output of every terminal session.
void persist_all(shell::App& app);

} // namespace pty
