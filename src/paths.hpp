#pragma once
// Where the per-user data lives, and how companion programs shipped beside the executable are found.
//
// Linux: the support folder is ${XDG_DATA_HOME:-~/.local/share}/Vantorel Tavrick; the log folder is
// ${XDG_STATE_HOME:-~/.local/state}/<bundle identifier>.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace paths {

inline constexpr const char* kSupportName = "Vantorel Tavrick";
inline constexpr const char* kLegacySupportName = "Kestrin";

// The user's home folder, or an error "unknown path".
std::expected<std::filesystem::path, std::string> home_dir();
// The application-support folder (the parent of the support folder).
std::expected<std::filesystem::path, std::string> app_support_root();
// The support folder; not created here.
std::expected<std::filesystem::path, std::string> support_dir();
std::expected<std::filesystem::path, std::string> support_dir(shell::App& app);
// The per-application log folder; not created here.
std::expected<std::filesystem::path, std::string> log_dir();
// Moves the legacy folder into place when the support folder does not exist.
std::expected<void, std::string> adopt_legacy_support_dir(shell::App& app);
// The companion program's path in the resource folder, or its bare name.
std::string bundled_tool(shell::App& app, const std::string& name);
// Replaces the home folder at the start of `path` by "~" (for display and reports).
std::string tilde(const std::filesystem::path& path);
// Expands a leading "~/" (or a lone "~") to the home folder.
std::filesystem::path expand_tilde(const std::string& path);
// Why a file was not read: `code` is the errno of the call that failed (0 when the file itself
// was refused), `message` the text to show.
struct ReadError {
    int code = 0;
    std::string message;
};
// The most read of one file unless its reader names another limit: far above any settings or
// project file, small enough that a file of any size costs the core little.
inline constexpr std::size_t kReadCap = 4u << 20;
// The whole of a regular file of at most `cap` bytes. The file is opened without blocking and
// refused unless the descriptor is a regular file, so a FIFO, a device or a link to one (a cloned
// repository can carry such links) neither holds the caller nor grows it. Nothing is written.
std::expected<std::string, ReadError> read_all(const std::filesystem::path& file, std::size_t cap = kReadCap);
// Replaces the file's content in one step: a unique temporary file in the same folder, flushed to
// disk and renamed over it, so a reader sees the old or the new file. A symbolic link keeps
// pointing at its target, which is replaced; the file's mode is kept (0644 for a new one). A file
// that nobody may write is refused and left as it is: its owner asked for it to stay unchanged.
std::expected<void, std::string> write_atomically(const std::filesystem::path& file,
                                                  std::string_view content);

} // namespace paths
