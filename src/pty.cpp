#include "pty.hpp"

namespace pty {

void clean_saved_output(shell::App&) {}
void forget(shell::App&, const std::string&) {}
void persist_all(shell::App&) {}

} // namespace pty
