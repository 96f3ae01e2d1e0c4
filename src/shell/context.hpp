#pragma once
// The application context: everything the shell needs before its event loop starts, fixed at build
// time (config/app.json and the embedded UI) and read-only once built.

#include <expected>
#include <string>
#include <vector>

namespace shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool drag_drop = true;
};

struct Context {
    std::string product_name;
    std::string identifier;
    std::string version;
    bool development = false;
    WindowConfig window;
    // The page's own origin ("tavrick://localhost") and, in development builds, the dev server's.
    std::string asset_origin;
    std::string dev_url;
    // The policy of served HTML, completed with the script hashes.
    std::string content_security_policy;
    std::vector<std::string> script_hashes;
    std::vector<std::string> deep_link_schemes;
    // URL prefixes the opener accepts ("mailto:", …).
    std::vector<std::string> open_url_prefixes;
    std::string bridge_script;
};

// Builds the context from what the build compiled in; an error means the build itself is broken.
std::expected<Context, std::string> make_context();

} // namespace shell
