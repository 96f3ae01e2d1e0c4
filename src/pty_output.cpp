/*
 * Keeps each terminal's saved scrollback as one file in a private folder, named by the terminal's
 * id. save_output writes a file, and restored_output reads and deletes it, then builds the bytes a
 * terminal starts with from the saved tail, the ending pty_replay computes and the separator. If
 * that terminal does not start, put_back writes the saved content again, so a caller has to hold
 * on to the Restored value until then. clean_saved_output compares the folder with the sessions
 * table and removes what no session owns.
 */
#include "pty_output.hpp"

#include "app.hpp"
#include "db.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "pty_replay.hpp"
#include "pty_ring.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace pty_output {

namespace {

// The id becomes a file name: with no dot or slash admitted, it cannot name anything outside the
// buffers folder.
bool safe_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(ec.message());
    // The mode is set on every call, because create_directories also succeeds for a folder that
    // already exists, whatever its mode.
    if (!files::set_mode(folder, 0700))
        return std::unexpected(std::string("the folder cannot be made private"));
    return {};
}

// Saved output is replaced in one step: a crash leaves the old content or the new, never a torn
// file. A symbolic link in its place is replaced too, never written through, so nothing outside
// the folder is touched. A new file gets mode 0600, an existing one keeps its mode.
constexpr files::ReplaceOptions kSavedOutput{files::Links::replace, 0600, false};

// A saved-output file name's number: the name without ".bin" as a signed 64-bit decimal.
std::optional<std::int64_t> saved_session_id(const fs::path& name) {
    if (name.extension() != ".bin")
        return std::nullopt;
    auto stem = name.stem().string();
    std::string_view digits = stem;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // from_chars takes a minus but no plus, which is why the plus is stripped above. Without this
    // test "+-5" would then be read as -5.
    if (digits.empty() || (digits.front() == '-' && stem.starts_with('+')))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole stem has to be used up: "12a" stops early and a number past 64 bits reports an
    // error, and both give nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<fs::path> buffer_file(app::App& app, const std::string& id) {
    if (!safe_id(id))
        return std::nullopt;
    auto dir = paths::support_dir(app);
    if (!dir)
        return std::nullopt;
    return *dir / "buffers" / (id + ".bin");
}

std::expected<void, std::string> make_saved_output_folder(app::App& app) {
    auto dir = paths::support_dir(app);
    if (!dir)
        return std::unexpected(dir.error());
    return make_private_folder(*dir / "buffers");
}

void save_output(const fs::path& file, std::string_view bytes) {
    if (auto r = files::replace_file(file, bytes, kSavedOutput); !r)
        log_not_saved(file.stem().string(), r.error());
}

void log_not_saved(std::string_view id, std::string_view why) {
    logging::logger("pty")->warn("saved output of terminal {} not written: {}", id, why);
}

Restored restored_output(app::App& app, const std::string& id) {
    auto file = buffer_file(app, id);
    if (!file)
        return {};
    // Only the end of the file is read, up to the scrollback limit. When reading fails, the file
    // is left in place.
    auto content = files::read_tail(*file, pty_ring::kScrollbackLimit);
    if (!content)
        return {};
    std::error_code ec;
    // Deleted before the content is used, even when it is empty, so the output is restored only
    // once; put_back is the way to undo this.
    fs::remove(*file, ec);
    if (content->empty())
        return {};
    Restored restored{std::move(*content), {}};
    // The ending is read from the bytes the scrollback keeps, which leave room for it: the longer
    // it is, the fewer old bytes, until it fits.
    const std::string_view saved = restored.saved;
    const std::size_t room = pty_ring::kScrollbackLimit - kSeparator.size();
    // Dropping old bytes can change the ending, so it is computed anew for each cut. With room
    // 1000 and 990 saved bytes, an ending of 30 does not fit; the next pass drops 20 bytes and
    // keeps 970. The budget grows on every further pass, so the loop ends.
    for (std::size_t budget = 0;;) {
        std::size_t from = saved.size() + budget > room ? saved.size() + budget - room : 0;
        auto kept = saved.substr(from);
        auto end = pty_replay::ending(kept);
        if (end.bytes.size() <= budget || kept.size() + end.bytes.size() <= room) {
            restored.bytes.reserve(end.keep + end.bytes.size() + kSeparator.size());
            // end.keep leaves out a sequence cut off at the end of the saved output, which would
            // otherwise swallow the bytes appended after it.
            restored.bytes.append(kept.substr(0, end.keep)).append(end.bytes).append(kSeparator);
            return restored;
        }
        budget = end.bytes.size();
    }
}

void put_back(app::App& app, const std::string& id, const Restored& restored) {
    if (restored.bytes.empty())
        return;
    auto file = buffer_file(app, id);
    if (!file)
        return;
    if (auto folder = make_private_folder(file->parent_path()); !folder)
        log_not_saved(id, folder.error());
    else
        save_output(*file, restored.saved);
}

void discard_saved_output(app::App& app, const std::string& id) {
    if (auto file = buffer_file(app, id)) {
        std::error_code ec;
        fs::remove(*file, ec);
    }
}

void clean_saved_output(app::App& app) {
    std::unordered_set<std::int64_t> ids;
    std::optional<std::string> failure;
    {
        // The block ends the use of the database before the slower work on files begins.
        auto conn = app.state<db::Db>().lock();
        auto r =
            conn->each("SELECT id FROM sessions", {}, [&](const db::Row& row) { ids.insert(row.int64(0)); });
        if (!r)
            failure = r.error().message;
    }
    auto dir = paths::support_dir(app);
    if (failure)
        logging::logger("pty")->warn("saved terminal output kept: cannot list sessions ({})", *failure);
    // Without a full list of ids, files of existing sessions would look unowned, so a failed query
    // leaves the buffers folder untouched.
    if (!failure && dir) {
        auto buffers = *dir / "buffers";
        std::error_code ec;
        fs::directory_iterator it(buffers, ec);
        if (!ec) {
            files::set_mode(buffers, 0700);
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec)
                    break;
                const auto& path = it->path();
                // A name that is not a number plus ".bin" matches no session id and is removed
                // like an unowned one.
                auto id = saved_session_id(path.filename());
                if (id && ids.contains(*id)) {
                    std::error_code type_ec;
                    // is_regular_file follows links, so a link to a plain file passes it; the
                    // second test keeps the mode change away from links.
                    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec))
                        files::set_mode(path, 0600);
                    continue;
                }
                files::remove(path);
            }
        }
    }
    // Depends on no session id, so it runs even when the query failed.
    if (dir) {
        std::error_code ec;
        fs::remove_all(*dir / "scrollback", ec);
    }
}

} // namespace pty_output
