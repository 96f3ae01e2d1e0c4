#pragma once
// The account service client.

#include <string>

namespace shell {
class App;
}

namespace vantorel {

// The account client's shared state.
struct Vantorel {};

// Completes a pending sign-in when `url` is the sign-in callback; answers whether it took the URL.
bool handle_deep_link(shell::App& app, const std::string& url);

} // namespace vantorel
