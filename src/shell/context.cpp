/*
 * Builds the shell's Context from the configuration JSON compiled into the program, adding the
 * build's version, the script hashes and the bridge script. make_context reads the general fields
 * and window_from the window block. A missing key or a value of the wrong type throws in either,
 * and the one catch turns that into the returned error.
 */
#include "shell/context.hpp"

#include "build_config.hpp"
#include "shell/embedded.hpp"
#include "shell/policy.hpp"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// The defaults in WindowConfig are no fallback here: at() throws for an absent key, so the
// configuration must name each of these.
WindowConfig window_from(const nlohmann::json& w) {
    WindowConfig c;
    c.label = w.at("label").get<std::string>();
    c.url = w.at("url").get<std::string>();
    c.title = w.at("title").get<std::string>();
    c.width = w.at("width").get<int>();
    c.height = w.at("height").get<int>();
    c.min_width = w.at("minWidth").get<int>();
    c.min_height = w.at("minHeight").get<int>();
    c.resizable = w.at("resizable").get<bool>();
    c.maximizable = w.at("maximizable").get<bool>();
    c.fullscreen = w.at("fullscreen").get<bool>();
    c.maximized = w.at("maximized").get<bool>();
    c.drag_drop = w.at("dragDropEnabled").get<bool>();
    return c;
}

} // namespace

std::expected<Context, std::string> make_context() {
    try {
        auto config = nlohmann::json::parse(embedded::kConfigJson);
        Context c;
        c.product_name = config.at("productName").get<std::string>();
        c.identifier = config.at("identifier").get<std::string>();
        // The identifier stands in both the configuration and the build settings, and the two must
        // agree before anything else is read.
        if (c.identifier != build::kBundleIdentifier)
            return std::unexpected("config/app.json names identifier " + c.identifier + ", the build " +
                                   build::kBundleIdentifier);
        c.version = build::kVersion;
        c.development = build::kDevelopment;
        c.window = window_from(config.at("window"));
        c.asset_origin = config.at("build").at("assetOrigin").get<std::string>();
        c.dev_url = config.at("build").at("devUrl").get<std::string>();
        for (std::size_t i = 0; i < embedded::kScriptHashCount; ++i)
            c.script_hashes.emplace_back(embedded::kScriptHashes[i]);
        const auto& security = config.at("security");
        // One policy is read, the one for this kind of build; the other may be absent without an
        // error.
        auto policy = security.at(c.development ? "devCsp" : "csp").get<std::string>();
        // The hashes must have been collected by now, since they are written into the policy here.
        c.content_security_policy = with_script_hashes(policy, c.script_hashes);
        c.deep_link_schemes =
            config.at("plugins").at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
        c.open_url_prefixes = config.at("permissions").at("openUrl").get<std::vector<std::string>>();
        c.bridge_script = embedded::kBridgeScript;
        return c;
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("config/app.json: ") + e.what());
    }
}

} // namespace shell
