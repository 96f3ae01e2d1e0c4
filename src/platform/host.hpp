#pragma once
// What the running system says of itself and of this process.

#include <string>

namespace host {

struct Kernel {
    std::string release; // "6.1.0-13-amd64"
    std::string version; // the build line
    std::string machine; // "x86_64"; empty when the system cannot be asked
};
Kernel kernel();
// The machine's host name; empty when it cannot be asked.
std::string name();
// This process's id.
int process_id();

} // namespace host
