#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace files {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

Info to_info(const struct stat& st) {
    Info out;
    if (S_ISREG(st.st_mode))
        out.kind = Kind::regular;
    else if (S_ISDIR(st.st_mode))
        out.kind = Kind::directory;
    else if (S_ISLNK(st.st_mode))
        out.kind = Kind::link;
    else if (S_ISSOCK(st.st_mode))
        out.kind = Kind::socket;
    out.mode = st.st_mode & 07777;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified_sec = st.st_mtim.tv_sec;
    out.modified_nsec = st.st_mtim.tv_nsec;
    return out;
}

// A temporary file's name: "." + the target's name + kTempMark + six letters or digits. A name of
// our own, so that what a killed write leaves can be told from anyone else's file.
constexpr std::string_view kTempMark = ".tavrick-tmp-";
constexpr std::size_t kTempSuffix = 6; // mkostemp's XXXXXX

std::string temp_template(const fs::path& target) {
    return (target.parent_path() / fmt::format(".{}{}XXXXXX", target.filename().string(), kTempMark))
        .string();
}

bool is_temp_name(std::string_view name) {
    auto tail = kTempMark.size() + kTempSuffix;
    if (name.size() <= tail + 1 || name.front() != '.' ||
        name.substr(name.size() - tail, kTempMark.size()) != kTempMark)
        return false;
    auto random = name.substr(name.size() - kTempSuffix);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The temporary files this process is writing. A write holds a lock on its file (flock) so that
// another process's sweep leaves it alone; this list also covers file systems whose locks do not
// tell two descriptors of one process apart. The mutex guards the list, and is held from a file's
// creation to its entry and through a whole sweep, so a sweep never meets a file not yet listed.
std::mutex in_flight_mutex;
std::set<std::pair<dev_t, ino_t>> in_flight; // device and inode of each file

struct Temp {
    fd::Fd fd;
    std::string path;
    std::pair<dev_t, ino_t> id{};
};

// A new temporary file beside `target`, locked and listed as in flight; the errno when none can
// be made. A sweep elsewhere may remove a file between its creation and its lock: then its link
// count is 0 and another is made.
std::expected<Temp, int> make_temp(const fs::path& target) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        Temp temp{fd::Fd{}, temp_template(target)};
        {
            std::lock_guard lock(in_flight_mutex);
            temp.fd = fd::Fd(::mkostemp(temp.path.data(), O_CLOEXEC));
            if (!temp.fd)
                return std::unexpected(errno);
            struct stat st {};
            if (::fstat(temp.fd.get(), &st) != 0) {
                int err = errno;
                ::unlink(temp.path.c_str());
                return std::unexpected(err);
            }
            temp.id = {st.st_dev, st.st_ino};
            in_flight.insert(temp.id);
        }
        // Without locks on this file system no sweep can take the file either.
        while (::flock(temp.fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(temp.fd.get(), &st) == 0 && st.st_nlink > 0)
            return temp;
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(temp.id);
    }
    return std::unexpected(EAGAIN);
}

// Ends a temporary file's life in this process: removed unless `keep` (it was renamed into place).
void release_temp(Temp& temp, bool keep) {
    if (!keep)
        ::unlink(temp.path.c_str());
    std::lock_guard lock(in_flight_mutex);
    in_flight.erase(temp.id);
    temp.fd.reset();
}

// The folder holding `rel`'s last component, opened one component at a time without following
// a symlink, and that last component; nothing when `rel` leaves `root` or cannot be walked.
std::optional<std::pair<fd::Fd, std::string>> open_parent(const fs::path& root, const std::string& rel) {
    if (rel.empty() || rel.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    for (std::string_view rest = rel; !rest.empty();) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        parts.emplace_back(part);
    }
    if (parts.empty())
        return std::nullopt;
    fd::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        fd::Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return std::nullopt;
        dir = std::move(next);
    }
    return std::make_pair(std::move(dir), std::move(parts.back()));
}

} // namespace

std::optional<Info> info(const fs::path& file, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st)) != 0)
        return std::nullopt;
    return to_info(st);
}

std::optional<Info> info(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return to_info(st);
}

std::expected<std::string, ReadError> read_all(const fs::path& file, std::size_t cap) {
    auto system_error = [](int err) { return std::unexpected(ReadError{err, std::strerror(err)}); };
    // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file reads the
    // same either way.
    fd::Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in)
        return system_error(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return system_error(errno);
    if (S_ISDIR(st.st_mode))
        return system_error(EISDIR);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadError{0, "not a regular file"});
    auto too_large = [&] {
        auto limit = cap % (1u << 20) == 0 ? fmt::format("{} MiB", cap >> 20) : fmt::format("{} bytes", cap);
        return std::unexpected(ReadError{0, "larger than " + limit});
    };
    if (static_cast<std::uintmax_t>(st.st_size) > cap)
        return too_large();
    if (!fd::set_blocking(in.get(), true))
        return system_error(errno);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
        auto n = fd::read_some(in.get(), buf, sizeof buf);
        if (n < 0)
            return system_error(errno);
        if (n == 0)
            return out;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > cap - out.size())
            return too_large();
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_tail(const fs::path& file, std::size_t limit) {
    fd::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in)
        return std::nullopt;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto size = static_cast<std::size_t>(st.st_size);
    auto skip = size > limit ? size - limit : 0;
    std::string content(size - skip, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n =
            ::pread(in.get(), content.data() + done, content.size() - done, static_cast<off_t>(skip + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

namespace {

// `name` in the open folder `dir`, opened without following a link and locked, when it is of the
// kind asked (a folder or a regular file), owned by this user, not `skipped`, held by nobody, and
// still the entry of that name once locked; nothing otherwise.
fd::Fd take_unheld(int dir, const char* name, bool folder,
                   const std::function<bool(const struct stat&)>& skipped = {}) {
    int kind = folder ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY;
    fd::Fd held_fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind));
    struct stat held {
    }, named{};
    if (!held_fd || ::fstat(held_fd.get(), &held) != 0 || held.st_uid != ::geteuid() ||
        (folder ? !S_ISDIR(held.st_mode) : !S_ISREG(held.st_mode)) || (skipped && skipped(held)))
        return {};
    // Held by a task in flight, or on a file system without locks: not ours to judge.
    if (::flock(held_fd.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return {};
    return held_fd;
}

} // namespace

void remove_leftovers(const fs::path& folder) {
    fd::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    DIR* list = ::fdopendir(::dup(dir.get()));
    if (!list)
        return;
    std::lock_guard lock(in_flight_mutex);
    auto writing = [](const struct stat& st) { return in_flight.contains({st.st_dev, st.st_ino}); };
    while (auto* entry = ::readdir(list)) {
        if (is_temp_name(entry->d_name) && take_unheld(dir.get(), entry->d_name, false, writing))
            ::unlinkat(dir.get(), entry->d_name, 0);
    }
    ::closedir(list);
}

fd::Fd lock_folder(const fs::path& folder) {
    fd::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held)
        while (::flock(held.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    return held;
}

bool is_same_file(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

fd::Fd take_unheld_folder(const fs::path& folder) {
    auto parent = folder.parent_path();
    fd::Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return {};
    return take_unheld(dir.get(), folder.filename().c_str(), true);
}

bool is_executable_file(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

int write_denied(const fs::path& file) {
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int write_probe(const fs::path& folder) {
    auto pattern = (folder / ".write-probe-XXXXXX").string();
    fd::Fd probe(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!probe)
        return errno;
    int e = ::write(probe.get(), "x", 1) == 1 && ::fsync(probe.get()) == 0 ? 0 : errno;
    ::unlink(pattern.c_str());
    return e;
}

std::expected<Info, int> flush(const fs::path& path) {
    fd::Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!f)
        return std::unexpected(errno);
    auto now = info(f.get());
    if (!now)
        return std::unexpected(errno);
    if (::fsync(f.get()) != 0)
        return std::unexpected(errno);
    return *now;
}

void sync_folder(const fs::path& folder) {
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
}

void remove_leftovers_for(const fs::path& file) {
    remove_leftovers(file.parent_path());
    std::error_code ec;
    if (!fs::is_symlink(file, ec))
        return;
    auto target = fs::weakly_canonical(file, ec);
    if (!ec && target.parent_path() != file.parent_path())
        remove_leftovers(target.parent_path());
}

std::expected<void, std::string> replace_file(const fs::path& file, std::string_view content,
                                              const ReplaceOptions& options) {
    fs::path target = file;
    mode_t mode = options.new_mode;
    struct stat st {};
    bool is_link = ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (is_link && options.links == Links::refuse)
        return std::unexpected(std::string("the file is a symbolic link"));
    if (is_link && options.links == Links::follow) {
        std::error_code ec;
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return std::unexpected(ec.message());
    }
    bool exists = options.links == Links::replace ? (!is_link && ::lstat(target.c_str(), &st) == 0)
                                                  : ::stat(target.c_str(), &st) == 0;
    if (exists && (options.links != Links::replace || S_ISREG(st.st_mode))) {
        mode = st.st_mode & 07777;
        // The rename would replace a file this user may not write. The mode is checked as well, since
        // the superuser may write any file, yet one without a write bit was marked as not to change.
        if (options.refuse_read_only &&
            ((mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && errno == EACCES)))
            return std::unexpected(std::string("the file is read-only"));
    }
    remove_leftovers(target.parent_path());
    auto temp = make_temp(target);
    if (!temp)
        return std::unexpected(errno_text(temp.error()));
    int out = temp->fd.get();
    auto fail = [&](int err) {
        release_temp(*temp, false);
        return std::unexpected(errno_text(err));
    };
    if (!fd::write_all(out, content))
        return fail(errno);
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0)
        return fail(errno);
    // Renamed while still open: the lock keeps other processes' sweeps off it until it is in place.
    if (::rename(temp->path.c_str(), target.c_str()) != 0)
        return fail(errno);
    release_temp(*temp, true);
    sync_folder(target.parent_path());
    return {};
}

namespace {

// Copies what is left of `in` to `out`; false with errno set when a read or write fails.
bool copy_bytes(int in, int out) {
    bool written = true;
    bool read = read_blocks(in, [&](std::string_view block) { return written = fd::write_all(out, block); });
    return read && written;
}

} // namespace

std::expected<void, std::string> copy_new(int in, const fs::path& target) {
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return std::unexpected(errno_text(errno));
    remove_leftovers(target.parent_path());
    auto temp = make_temp(target);
    if (!temp)
        return std::unexpected(errno_text(temp.error()));
    int out = temp->fd.get();
    auto fail = [&](int err) -> std::expected<void, std::string> {
        release_temp(*temp, false);
        return std::unexpected(errno_text(err));
    };
    if (!copy_bytes(in, out))
        return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)
        return fail(errno);
    if (::renameat2(AT_FDCWD, temp->path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EEXIST) {
            release_temp(*temp, false);
            return {};
        }
        return fail(err);
    }
    release_temp(*temp, true);
    sync_folder(target.parent_path());
    return {};
}

std::expected<void, std::string> copy_exclusive(const fs::path& from, const fs::path& to) {
    fd::Fd in = fd::open_read(from);
    if (!in)
        return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return std::unexpected(errno_text(errno));
    fd::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out)
        return std::unexpected(errno_text(errno));
    std::string failure;
    if (!copy_bytes(in.get(), out.get()))
        failure = errno_text(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (failure.empty() && ::futimens(out.get(), times) != 0)
        failure = errno_text(errno);
    if (::close(out.release()) != 0 && failure.empty())
        failure = errno_text(errno);
    if (failure.empty())
        return {};
    std::error_code ec;
    fs::remove(to, ec);
    return std::unexpected(failure);
}

std::expected<void, int> create_new(const fs::path& file) {
    fd::Fd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!made)
        return std::unexpected(errno);
    return {};
}

std::expected<void, int> exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return std::unexpected(errno);
    return {};
}

bool set_mode(const fs::path& file, unsigned mode) {
    return ::chmod(file.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool remove(const fs::path& file) {
    return ::unlink(file.c_str()) == 0;
}

std::expected<void, std::string> rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(errno_text(errno));
    return {};
}

fd::Fd open_append(const fs::path& file, bool truncate) {
    return fd::Fd(
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666));
}

bool truncate_to(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

fd::Fd open_for_reading(const fs::path& file) {
    return fd::Fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

fd::Fd open_regular_beneath(const fs::path& root, const std::string& rel) {
    auto parent = open_parent(root, rel);
    if (!parent)
        return {};
    auto& [dir, name] = *parent;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    fd::Fd f(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return f;
}

std::optional<std::string> read_beneath(const fs::path& root, const std::string& rel, std::size_t limit) {
    auto parent = open_parent(root, rel);
    if (!parent)
        return std::nullopt;
    auto& [dir, name] = *parent;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        // A link's contents, as git records them, are its target text.
        std::string target(PATH_MAX, '\0');
        auto n = ::readlinkat(dir.get(), name.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) > limit)
            return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        return target;
    }
    auto f = open_regular_beneath(root, rel);
    if (!f)
        return std::nullopt;
    std::string bytes;
    bool over = false;
    bool ok = read_blocks(f.get(), [&](std::string_view block) {
        if (bytes.size() + block.size() > limit) {
            over = true;
            return false;
        }
        bytes.append(block);
        return true;
    });
    if (!ok || over)
        return std::nullopt;
    return bytes;
}

bool read_blocks(int fd, const std::function<bool(std::string_view)>& block) {
    char buf[64 * 1024];
    for (;;) {
        auto n = fd::read_some(fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!block(std::string_view(buf, static_cast<std::size_t>(n))))
            return true;
    }
}

} // namespace files
