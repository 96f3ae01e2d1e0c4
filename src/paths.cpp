#include "paths.hpp"

#include "build_config.hpp"
#include "shell/app.hpp"
#include "text.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace paths {

namespace {

std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/')
        return fs::path(v);
    auto home = home_dir();
    if (!home)
        return home;
    return *home / fallback;
}

} // namespace

std::expected<fs::path, std::string> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::unexpected(std::string("unknown path"));
    return fs::path(home);
}

std::expected<fs::path, std::string> app_support_root() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<fs::path, std::string> support_dir() {
    auto root = app_support_root();
    if (!root)
        return root;
    return *root / kSupportName;
}

std::expected<fs::path, std::string> support_dir(shell::App&) {
    return support_dir();
}

std::expected<fs::path, std::string> log_dir() {
    auto root = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!root)
        return root;
    return *root / build::kBundleIdentifier;
}

std::expected<void, std::string> adopt_legacy_support_dir(shell::App&) {
    auto root = app_support_root();
    if (!root)
        return std::unexpected(root.error());
    auto target = *root / kSupportName;
    auto legacy = *root / kLegacySupportName;
    std::error_code ec;
    if (fs::exists(target, ec))
        return {};
    if (!fs::is_directory(legacy, ec))
        return {};
    fs::rename(legacy, target, ec);
    if (ec)
        return std::unexpected(ec.message());
    return {};
}

std::string bundled_tool(shell::App& app, const std::string& name) {
    auto dir = app.resource_dir();
    if (!dir)
        return name;
    auto candidate = *dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
        return name;
    return text::lossy_utf8(candidate.string());
}

std::string tilde(const fs::path& path) {
    auto home = home_dir();
    auto s = path.string();
    if (!home)
        return s;
    auto h = home->string();
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    if (s == h)
        return "~";
    if (s.size() > h.size() && s.compare(0, h.size(), h) == 0 && s[h.size()] == '/')
        return "~" + s.substr(h.size());
    return s;
}

fs::path expand_tilde(const std::string& path) {
    if (path != "~" && path.rfind("~/", 0) != 0)
        return path;
    auto home = home_dir();
    if (!home)
        return path;
    return path == "~" ? *home : *home / path.substr(2);
}

std::expected<void, std::string> write_atomically(const fs::path& file, std::string_view content) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return std::unexpected(ec.message());
    }
    mode_t mode = 0644;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        // The rename would replace a file this user may not write. The mode is checked as well, since
        // the superuser may write any file, yet one without a write bit was marked as not to change.
        if ((mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && errno == EACCES))
            return std::unexpected(std::string("the file is read-only"));
    }
    auto tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return std::unexpected(std::string(std::strerror(err)));
    };
    for (std::size_t done = 0; done < content.size();) {
        auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    ::close(fd);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected(std::string(std::strerror(err)));
    }
    return {};
}

std::expected<std::string, ReadError> read_all(const fs::path& file, std::size_t cap) {
    auto system_error = [](int err) { return std::unexpected(ReadError{err, std::strerror(err)}); };
    // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file reads the
    // same either way.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return system_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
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
    if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return system_error(errno);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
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

} // namespace paths
