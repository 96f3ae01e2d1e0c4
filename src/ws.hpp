#pragma once
// The workspace tool's client.

#include "error.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "ws_records.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
struct Channel;
} // namespace app

namespace ws {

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
    static Launcher from_app(app::App& app);
    // The child to start in `project_dir`; every value goes in as its own argument.
    process::Spec shell(const std::filesystem::path& project_dir, const std::vector<std::string>& args) const;
};

// How long `ws status` may run before its process group is ended: it runs without the user asking
// (a refresh), so nobody would ever stop a hung one. Tests shorten it; the window tests through
// TAVRICK_WS_STATUS_TIME_LIMIT_MS, read once and under TAVRICK_AUTOMATION=1 only.
std::atomic<std::int64_t>& status_time_limit_ms();

// Runs one subcommand to its end (blocking, no time limit: the user's own actions): its standard
// output, or the error chosen from its exit status and standard error.
error::Result<std::string> run(const Launcher& launcher, const std::filesystem::path& project_dir,
                               const std::vector<std::string>& args);
// `ws status --json`, in the tool's order; WsFailed "ws status did not answer within N s" past
// its time limit.
error::Result<std::vector<ws_records::WsWorkspace>> status(const Launcher& launcher,
                                                           const std::filesystem::path& project_dir);

// ProjectMissing (the path as message) unless `dir` is an existing folder.
error::Result<void> ensure_project_dir(const std::filesystem::path& dir);
bool valid_branch(std::string_view branch);
// The first board reference (XX-T12, XX-M3) standing on word boundaries in a branch name.
std::optional<std::string> task_ref(std::string_view branch);
// Drops ESC "[" … letter sequences.
std::string strip_ansi(std::string_view text);
WsVersion ws_version(app::App& app);

// The tool's argument list for a creation, after the branch, base and seeding checks.
error::Result<std::vector<std::string>> create_args(const ws_records::CreateOptions& options);
// Starts `ws create` and returns at once; a thread streams every line of both outputs to
// `on_event` and ends the stream with {"type":"exit","code":…}.
error::Result<void> create(const Launcher& launcher, const std::filesystem::path& project_dir,
                           const ws_records::CreateOptions& options, const app::Channel& on_event);
// The command `ws_create`: refreshes the project's profile, then starts the creation.
error::Result<void> ws_create(app::App& app, std::int64_t project_id, ws_records::CreateOptions options,
                              const app::Channel& on_event);

// `ws finish <site> --<mode> --json [--cleanup] [--message <text>]`.
error::Result<ws_records::FinishResult> finish(const Launcher& launcher,
                                               const std::filesystem::path& project_dir,
                                               const std::string& site, const std::string& mode, bool cleanup,
                                               const std::optional<std::string>& message);

} // namespace ws
