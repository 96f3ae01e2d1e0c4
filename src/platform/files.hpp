#pragma once
// Files as the core reads and rewrites them: one kind of metadata, capped whole-file and tail
// reads, replacing a file in one step, copying onto a new file, and reading beneath a folder
// without leaving it through a link.

#include "platform/fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace files {

enum class Kind { regular, directory, link, socket, other };

struct Info {
    Kind kind = Kind::other;
    unsigned mode = 0; // the permission bits (07777)
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0;
    long modified_nsec = 0;
};

// What stat (or, with follow = false, lstat) says of `file`; nothing when it cannot be asked.
std::optional<Info> info(const std::filesystem::path& file, bool follow = true);
// The same of an open descriptor.
std::optional<Info> info(int fd);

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
// The last `limit` bytes of a regular file (no link followed), or nothing when it cannot be read.
std::optional<std::string> read_tail(const std::filesystem::path& file, std::size_t limit);

// What replace_file does with a symbolic link standing where the file is.
enum class Links {
    follow,  // the link keeps pointing at its target, which is replaced
    replace, // the link itself is replaced by the file, nothing outside its folder is touched
    refuse,  // nothing is written
};
struct ReplaceOptions {
    Links links = Links::follow;
    unsigned new_mode = 0644; // a new file's mode; an existing regular file keeps its own
    // A file that nobody may write (or this user may not) is refused and left as it is.
    bool refuse_read_only = false;
};
// A file the user keeps and may edit by hand (settings, project files): a link keeps pointing at
// the file it names, and a file marked read-only stays as it is.
inline constexpr ReplaceOptions kUserFile{Links::follow, 0644, true};
// Replaces the file's content in one step: a unique temporary file in the same folder, flushed to
// disk and renamed over it, then the folder flushed, so a reader sees the old or the new file.
// The folder's leftovers (remove_leftovers) go first.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view content,
                                              const ReplaceOptions& options);
// Writes a copy of the open file `in` as `target` with the source's mode and timestamps, never
// replacing a file that is there (one that appeared meanwhile wins and counts as done). The
// folder's leftovers go first, as for replace_file.
std::expected<void, std::string> copy_new(int in, const std::filesystem::path& target);
// Removes from `folder` the temporary files of replace_file and copy_new that a write killed before
// its rename left behind (in a user's repository git would show them for good): only regular files
// of their own naming, owned by this user, that no write in flight (of any process) holds.
void remove_leftovers(const std::filesystem::path& folder);
// The same for the folders a rewrite of `file` writes into: its own and, for a link, its target's.
void remove_leftovers_for(const std::filesystem::path& file);
// Copies `from` onto `to`, which must not exist yet (mode 0644), with `from`'s timestamps; `to` is
// removed when it fails.
std::expected<void, std::string> copy_exclusive(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Folders that a task holds while it works in them (an update's staging folder, say): locked with
// flock for as long as the descriptor is open, so that no sweep of this process or another takes
// them meanwhile.
// `folder` opened (no link followed) and locked, waiting for any other holder; nothing when it
// cannot be opened. On a file system without locks it is returned unlocked, and no sweep can lock
// it either.
fd::Fd lock_folder(const std::filesystem::path& folder);
// Whether the open descriptor is the very file that `path` names now (no link followed).
bool is_same_file(int fd, const std::filesystem::path& path);
// `folder` opened and locked when it is a folder (not a link) owned by this user that nobody holds,
// and still the entry of that name once locked: what an interrupted task left behind and may be
// removed. Nothing otherwise.
fd::Fd take_unheld_folder(const std::filesystem::path& folder);
// Whether `file` is a regular file (links followed) that this user may run.
bool is_executable_file(const std::filesystem::path& file);
// Why this user may not write `file` now (its mode, or a read-only file system): the errno, 0 when
// it may. Asked without opening the file.
int write_denied(const std::filesystem::path& file);
// The errno of writing into `folder` now (a small file made, flushed and removed again), 0 when
// that works: why a write there failed, where the failing call did not keep it.
int write_probe(const std::filesystem::path& folder);
// Flushes a file or folder (no link followed) to disk and answers what it is now; the errno when
// it cannot be opened or flushed (a write the disk took only in its cache fails here).
std::expected<Info, int> flush(const std::filesystem::path& path);
// Flushes the folder's entry list (links followed; the current folder for an empty path), so that a
// rename in it outlives a crash. A failure is not told.
void sync_folder(const std::filesystem::path& folder);

// Creates `file` empty (mode 0644), failing with the errno when anything stands there already: a
// lock taken the way git takes its own.
std::expected<void, int> create_new(const std::filesystem::path& file);

// Swaps two paths in one step; the errno when it fails (EINVAL or ENOSYS where the file system
// cannot).
std::expected<void, int> exchange(const std::filesystem::path& a, const std::filesystem::path& b);
// Sets the permission bits; false when it fails.
bool set_mode(const std::filesystem::path& file, unsigned mode);
// `file` opened for appending, made (0666 before the umask) when missing and emptied when
// `truncate`; invalid with errno set on failure.
fd::Fd open_append(const std::filesystem::path& file, bool truncate);
// Cuts the open file back to `size` bytes; false with errno set on failure.
bool truncate_to(int fd, std::uint64_t size);
// Removes a file (not a folder); false when it fails.
bool remove(const std::filesystem::path& file);
// Renames in one step; the errno text when it fails.
std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// The file the path names opened for reading, links followed, without blocking (a FIFO in its
// place cannot hold the reader) and without becoming a controlling terminal; invalid on failure.
fd::Fd open_for_reading(const std::filesystem::path& file);
// `rel` opened for reading when it is a regular file inside `root`, each folder opened one
// component at a time without following a symlink, no FIFO or device ever opened.
fd::Fd open_regular_beneath(const std::filesystem::path& root, const std::string& rel);
// What `rel` inside `root` holds, as git records it: a symbolic link's target text, or a regular
// file's bytes; nothing when it is neither, is larger than `limit`, or cannot be read.
std::optional<std::string> read_beneath(const std::filesystem::path& root, const std::string& rel,
                                        std::size_t limit);
// Reads the descriptor in blocks, handing each to `block` until it returns false; false on a
// read error.
bool read_blocks(int fd, const std::function<bool(std::string_view)>& block);

} // namespace files
