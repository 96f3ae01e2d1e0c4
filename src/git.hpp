#pragma once
// Runs git with an argument vector and reads its answer. Blocking: call off the main thread.

#include "platform/process.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git {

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
// `run` with --no-optional-locks before the subcommand: a background read that never takes the
// index lock from an agent's own git.
std::expected<std::string, std::string> read(const std::filesystem::path& folder,
                                             std::vector<std::string> args);
// The names of a -z listing: its NUL-separated pieces, empty ones dropped.
std::vector<std::string> split_z(std::string_view listing);
// Runs a prepared command to completion and chooses the result or error text.
std::expected<std::string, std::string> finish(const process::Spec& spec);

} // namespace git
