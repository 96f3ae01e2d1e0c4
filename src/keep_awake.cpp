#include "keep_awake.hpp"

namespace keep_awake {

void run(shell::App&, Grace) {}
void start_watchdog(shell::App&) {}

} // namespace keep_awake
