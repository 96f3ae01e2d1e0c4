#pragma once
// Saved output: the terminals' scrollback written to disk at the quit and read back, once, when a
// terminal of the same id is restored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {
class App;
}

namespace pty_output {

// Put after restored output: a dimmed "previous session" line.
inline constexpr std::string_view kSeparator = "\r\n\x1b[2m\u2500\u2500\u2500\u2500 previous session "
                                               "\u2500\u2500\u2500\u2500\x1b[0m\r\n";

// Saved output: <support folder>/buffers/<id>.bin, for ids of ASCII letters, digits, "-" and "_".
std::optional<std::filesystem::path> buffer_file(app::App& app, const std::string& id);
// Creates the folder of buffer_file, private to the user; false when it cannot.
bool make_saved_output_folder(app::App& app);
// Replaces a buffer_file's content with `bytes` in one step (the folder exists).
void save_output(const std::filesystem::path& file, std::string_view bytes);
// Reads and deletes the saved output of `id`, with the separator after it; empty when none.
std::string restored_output(app::App& app, const std::string& id);
// Saves restored output (as restored_output gave it) again, for a terminal that did not start.
void put_back(app::App& app, const std::string& id, std::string_view restored);
// Deletes the saved output of `id`, if any.
void discard_saved_output(app::App& app, const std::string& id);
// Removes saved output that no session record names, and the legacy folder.
void clean_saved_output(app::App& app);

} // namespace pty_output
