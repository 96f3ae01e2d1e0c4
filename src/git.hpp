#pragma once
// Runs git with an argument vector and reads its answer. Blocking: call off the main thread.

#include "platform/process.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git {

// How long a background read (`read`) may run before its process group is ended: such reads run
// without the user asking, so nobody would ever stop a hung one. Tests shorten it.
std::atomic<std::int64_t>& read_time_limit_ms();

// `git -C folder args…`: the trimmed standard output, or the trimmed standard error (standard
// output when that is empty) as the error text.
std::expected<std::string, std::string> run(const std::filesystem::path& folder,
                                            const std::vector<std::string>& args);
// The same with GIT_INDEX_FILE set for the child only.
std::expected<std::string, std::string> run_with_index(const std::filesystem::path& folder,
                                                       const std::filesystem::path& index_file,
                                                       const std::vector<std::string>& args);
// The same as run (with GIT_INDEX_FILE when `index_file` is given), but standard output exactly as
// git wrote it: for -z listings, whose names may begin or end with a blank.
std::expected<std::string, std::string>
run_untrimmed(const std::filesystem::path& folder, const std::vector<std::string>& args,
              const std::optional<std::filesystem::path>& index_file = {});
// `run` with `input` on git's standard input, with GIT_INDEX_FILE when `index_file` is given: for
// lists of paths (--stdin, --pathspec-from-file=-), which no count of them can make too long as
// arguments on a command line can.
std::expected<std::string, std::string>
run_input(const std::filesystem::path& folder, const std::vector<std::string>& args, std::string input,
          const std::optional<std::filesystem::path>& index_file = {});
// The names as one NUL-terminated list, for the -z and --pathspec-file-nul readers of git.
std::string nul_list(const std::vector<std::string>& names);
// `run` with --no-optional-locks before the subcommand: a background read that never takes the
// index lock from an agent's own git; "git <subcommand> did not answer within N s" past its time
// limit.
std::expected<std::string, std::string> read(const std::filesystem::path& folder,
                                             std::vector<std::string> args);
// The names of a -z listing: its NUL-separated pieces, empty ones dropped.
std::vector<std::string> split_z(std::string_view listing);
// Runs a prepared command to completion and chooses the result or error text.
std::expected<std::string, std::string> finish(const process::Spec& spec);
// `run` for a subcommand that talks to a remote (push): ssh in batch mode, so that a key or host
// that wants an answer fails at once with ssh's message. The ssh command the user chose (the
// GIT_SSH_COMMAND variable, else core.sshCommand) is kept, with the option after its own ones
// (ssh takes the first value given), and only when it is ssh: another program may not know -o.
std::expected<std::string, std::string> run_remote(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args);
// The ssh command for run_remote given the user's command (none: plain ssh), or none when it is
// not ssh and stays as it is.
std::optional<std::string> batch_ssh_command(const std::optional<std::string>& users);

} // namespace git
