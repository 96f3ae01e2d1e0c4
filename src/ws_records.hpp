#pragma once
// The workspace tool's records read from its JSON (and the page's creation options): strictly,
// field by field.

#include "text.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ws_records {

// A named preview address; `name` is null for a site's main address.
struct WsUrl {
    std::optional<std::string> name;
    std::string url;

    static std::expected<WsUrl, std::string> from_json(const nlohmann::json& j);
    bool operator==(const WsUrl&) const = default;
};
RECORD_JSON(WsUrl, name, url)

// One workspace as the tool's `status --json` reports it.
struct WsWorkspace {
    std::string site;
    std::string branch;
    std::string path;
    std::string base;
    bool dirty = false;
    std::int64_t ahead = 0;
    std::optional<std::string> url;
    std::vector<WsUrl> urls;
    std::optional<std::string> db;
    std::optional<std::string> test_db;
    std::optional<bool> herd;
    std::optional<bool> stale;

    static std::expected<WsWorkspace, std::string> from_json(const nlohmann::json& j);
};

// Creation: the page's options plus the project's profile, filled in by the core.
struct CreateOptions {
    std::string branch;
    std::optional<std::string> base;
    bool secure = false;
    bool fresh = false;
    bool no_build = false;
    std::string profile = "laravel-herd";

    static std::expected<CreateOptions, std::string> from_json(const nlohmann::json& j);
};

// What the tool's final "finished" event reports.
struct FinishResult {
    std::string mode;
    std::string site;
    std::string branch;
    std::string base;
    std::optional<std::string> pr_url;
    bool workspace_removed = false;

    static std::expected<FinishResult, std::string> from_json(const nlohmann::json& j);
};
RECORD_JSON(FinishResult, mode, site, branch, base, pr_url, workspace_removed)

} // namespace ws_records
