#pragma once
// Saved output: the terminals' scrollback written to disk at the quit and read back, once, when a
// terminal of the same id is restored.

#include <expected>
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
// Creates the folder of buffer_file, private to the user; why not when it cannot.
std::expected<void, std::string> make_saved_output_folder(app::App& app);
// Replaces a buffer_file's content with `bytes` in one step (the folder exists); a failure is
// logged.
void save_output(const std::filesystem::path& file, std::string_view bytes);
// Logs that the output of terminal `id` was not saved, and why. The page is not told: the quit
// that saves goes on to the end.
void log_not_saved(std::string_view id, std::string_view why);
// Saved output as a terminal starts with it again.
struct Restored {
    std::string saved; // the file's content
    // What the terminal's output begins with: the saved output (its oldest bytes dropped where it
    // would not fit the scrollback with the rest), what ends the state it leaves the emulator in,
    // so that the new program starts on the normal screen with the default modes below the old
    // lines, then the separator. Empty when nothing was saved.
    std::string bytes;
};
// Reads and deletes the saved output of `id`.
Restored restored_output(app::App& app, const std::string& id);
// Saves restored output again, for a terminal that did not start.
void put_back(app::App& app, const std::string& id, const Restored& restored);
// Deletes the saved output of `id`, if any.
void discard_saved_output(app::App& app, const std::string& id);
// Removes saved output that no session record names, and the legacy folder.
void clean_saved_output(app::App& app);

} // namespace pty_output
