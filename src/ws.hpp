#pragma once
// The workspace tool's client.

#include "error.hpp"
#include "platform/process.hpp"
#include "text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
struct Channel;
} // namespace shell

namespace ws {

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

// The tool's path and the version named in its file (null when unreadable).
struct WsVersion {
    std::string path;
    std::optional<std::string> version;
};
RECORD_JSON(WsVersion, path, version)

// How the tool is started: through a login zsh that first sources the user's start-up files.
// Built anew for every call so that a changed setting or a newly shipped tool counts at once.
struct Launcher {
    std::string tool;                                 // the resource folder's `ws`, or the bare name
    std::vector<std::filesystem::path> startup_files; // existing files, in stored order

    // Takes Db for the read of the start-up files only: never call it with Db held.
    static Launcher from_app(shell::App& app);
    // The child to start in `project_dir`; every value goes in as its own argument.
    process::Spec shell(const std::filesystem::path& project_dir, const std::vector<std::string>& args) const;
};

// Runs one subcommand to its end (blocking, no time limit): its standard output, or the error
// chosen from its exit status and standard error.
error::Result<std::string> run(const Launcher& launcher, const std::filesystem::path& project_dir,
                               const std::vector<std::string>& args);
// `ws status --json`, in the tool's order.
error::Result<std::vector<WsWorkspace>> status(const Launcher& launcher,
                                               const std::filesystem::path& project_dir);

// ProjectMissing (the path as message) unless `dir` is an existing folder.
error::Result<void> ensure_project_dir(const std::filesystem::path& dir);
bool valid_branch(std::string_view branch);
// The first board reference (XX-T12, XX-M3) standing on word boundaries in a branch name.
std::optional<std::string> task_ref(std::string_view branch);
// Drops ESC "[" … letter sequences.
std::string strip_ansi(std::string_view text);
WsVersion ws_version(shell::App& app);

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
// The tool's argument list for a creation, after the branch, base and seeding checks.
error::Result<std::vector<std::string>> create_args(const CreateOptions& options);
// Starts `ws create` and returns at once; a thread streams every line of both outputs to
// `on_event` and ends the stream with {"type":"exit","code":…}.
error::Result<void> create(const Launcher& launcher, const std::filesystem::path& project_dir,
                           const CreateOptions& options, const shell::Channel& on_event);
// The command `ws_create`: refreshes the project's profile, then starts the creation.
error::Result<void> ws_create(shell::App& app, std::int64_t project_id, CreateOptions options,
                              const shell::Channel& on_event);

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
// `ws finish <site> --<mode> --json [--cleanup] [--message <text>]`.
error::Result<FinishResult> finish(const Launcher& launcher, const std::filesystem::path& project_dir,
                                   const std::string& site, const std::string& mode, bool cleanup,
                                   const std::optional<std::string>& message);

} // namespace ws
