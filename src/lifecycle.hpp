#pragma once
// The desktop application's life: its shared state, the set-up step, the exit protocol and the
// deep links it is handed.
//
// Threading: the set-up step, the exit handler and the deep-link handler run on the main thread.

#include "app.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lifecycle {

// Registers the shared state in its order (all but db::Db, which the set-up step adds).
void register_state(app::App& app);
// The set-up step; an error fails the start.
std::expected<void, std::string> setup(app::App& app);
// Called for every exit request: before the quit is confirmed it prevents the exit and asks the
// page (or, with no page to ask, confirms it itself); after, it prevents the exit once more while
// the terminals' output is saved off the main thread, then asks for it again and allows it.
bool on_exit_request(app::App& app, app::ExitCause cause);
// The URLs of a deep-link notification in order (schemes in lower case), or nothing when the
// payload is not a JSON array of absolute URLs.
std::optional<std::vector<std::string>> deep_link_urls(const nlohmann::json& payload);
// Hands each URL of a deep-link notification to the account client; an unreadable one is ignored.
void on_deep_link(app::App& app, const nlohmann::json& payload);

} // namespace lifecycle
