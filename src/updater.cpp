#include "updater.hpp"

namespace updater {

void start_checks(shell::App&) {}

} // namespace updater
