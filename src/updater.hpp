#pragma once
// Self-update from signed archives.

namespace shell {
class App;
}

namespace updater {

// Updates found and installed in this run.
struct Updates {};

// Starts the periodic update checks on a thread of their own.
void start_checks(shell::App& app);

} // namespace updater
