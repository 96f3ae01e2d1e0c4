#pragma once
// How every launcher starts a program: a login zsh that first sources the user's start-up files,
// with every value passed as its own positional argument.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace login_shell {

// The login shell every launcher starts.
inline constexpr std::string_view kLoginShell = "/bin/zsh";
// The sourcing loop every launch script begins with; the start-up files' output stays visible.
inline constexpr std::string_view kSourceStartupFiles =
    R"(n=$1; shift; while [ "$n" -gt 0 ]; do source "$1"; shift; n=$((n - 1)); done;)";
// The same loop discarding what the start-up files print.
inline constexpr std::string_view kSourceStartupFilesQuietly =
    R"(n=$1; shift; while [ "$n" -gt 0 ]; do source "$1" >/dev/null 2>&1; shift; n=$((n - 1)); done;)";

// The arguments after kLoginShell that run `script` with `dollar0` as $0: -lc, the script,
// $0, the number of files, the files, then `args`.
std::vector<std::string> login_shell_argv(std::string_view script, std::string_view dollar0,
                                          const std::vector<std::filesystem::path>& files,
                                          const std::vector<std::string>& args);

} // namespace login_shell
