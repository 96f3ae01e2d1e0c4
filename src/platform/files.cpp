#include "platform/files.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <fmt/format.h>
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

std::string temp_template(const fs::path& target) {
    return (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
}

// Flushes the folder's entry list, so that a rename in it outlives a crash.
void sync_folder(const fs::path& folder) {
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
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
    auto temp = temp_template(target);
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        return std::unexpected(errno_text(errno));
    auto fail = [&](int err) {
        ::close(out);
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (!fd::write_all(out, content))
        return fail(errno);
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0)
        return fail(errno);
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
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
    auto temp = temp_template(target);
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0)
        return std::unexpected(errno_text(errno));
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(out);
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (!copy_bytes(in, out))
        return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)
        return fail(errno);
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST)
            return {};
        return std::unexpected(errno_text(err));
    }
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

void read_stream(fd::Fd in, const std::function<void(std::istream&)>& read) {
    __gnu_cxx::stdio_filebuf<char> buf(in.release(), std::ios::in, 8192); // closes the descriptor
    std::istream stream(&buf);
    read(stream);
}

} // namespace files
