#pragma once
// Keeps the machine awake while agents work.

namespace shell {
class App;
}

namespace keep_awake {

// Whether a release waits the 30-second grace (changes from agents and terminals) or not (the user).
enum class Grace { None, Grace };

struct KeepAwake {};

// Re-evaluates whether the machine is to be kept awake.
void run(shell::App& app, Grace grace);
// Starts the 60-second watchdog.
void start_watchdog(shell::App& app);

} // namespace keep_awake
