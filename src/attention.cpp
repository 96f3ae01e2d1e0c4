#include "attention.hpp"

namespace attention {

void sync_badge(shell::App&) {}

} // namespace attention
