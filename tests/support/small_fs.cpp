/*
 * Makes a size-limited tmpfs by running a holder process in new user and mount namespaces. make()
 * forks the holder and waits for its word that the mount stands; after that path() goes through
 * the holder's entry in /proc, while inside() forks a child that joins both namespaces. The
 * filling functions and give_back() share one counter that names their files. ModesHold stands
 * apart and changes the capabilities of the calling thread.
 */
#include "support/small_fs.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr const char* kFiller = ".small-fs-";

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        auto n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits for the child and describes how it ended when that was not a plain exit 0.
std::string ending(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return "lost";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFSIGNALED(status))
        return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("exit status {}", WEXITSTATUS(status));
}

} // namespace

std::expected<std::unique_ptr<SmallFs>, std::string> SmallFs::make(Limits limits) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six X's, so the string must be modifiable. An empty
    // TMPDIR counts as unset.
    auto pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "small-fs-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(fmt::format("mkdtemp: {}", std::strerror(errno)));
    std::unique_ptr<SmallFs> made(new SmallFs());
    made->base_ = pattern;
    made->mount_ = made->base_ / "fs";
    fs::create_directory(made->mount_);
    auto options = fmt::format("size={}", limits.bytes);
    if (limits.inodes)
        options += fmt::format(",nr_inodes={}", limits.inodes);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(fmt::format("fork: {}", std::strerror(errno)));
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // The arguments after the script become $0, $1 and $2: "sh", the options and the mount
        // point. unshare and the shell each replace themselves by exec, so the sleep keeps the pid
        // that fork() gave the parent, and killing that pid ends the holder.
        const char* script = "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && echo ready && exec sleep 2147483647";
        ::execlp("unshare", "unshare", "-rm", "sh", "-c", script, "sh", options.c_str(), made->mount_.c_str(),
                 static_cast<char*>(nullptr));
        write_all(1, fmt::format("cannot run unshare: {}", std::strerror(errno)));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The holder says "ready" once mounted; anything else, up to its end, is why it could not.
    std::string said;
    // One byte at a time and only up to the word: the sleep keeps the write end open, so reading
    // on to the end of the stream would not return.
    char c;
    while (!said.ends_with("ready\n")) {
        auto n = ::read(pipe_fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        said.push_back(c);
    }
    if (!said.ends_with("ready\n")) {
        said += read_all(pipe_fds[0]);
        ::close(pipe_fds[0]);
        auto how = ending(pid);
        std::error_code ec;
        fs::remove_all(made->base_, ec);
        made->base_.clear();
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        return std::unexpected(said.empty() ? how : said);
    }
    ::close(pipe_fds[0]);
    // path() needs the holder's pid, so it is set before the check below. From here on an early
    // return also kills the holder, through the destructor.
    made->holder_ = pid;
    std::error_code ec;
    if (!fs::is_directory(made->path(), ec))
        return std::unexpected(fmt::format("the mount cannot be reached at {}: {}", made->path().string(),
                                           ec ? ec.message() : "not a folder"));
    return made;
}

SmallFs::~SmallFs() {
    if (holder_ > 0) {
        ::kill(holder_, SIGKILL);
        (void)ending(holder_);
    }
    std::error_code ec;
    if (!base_.empty())
        fs::remove_all(base_, ec);
}

fs::path SmallFs::path() const {
    // An absolute right side would replace the left one, hence relative_path(): holder 123 and
    // mount /tmp/small-fs-abc123/fs give /proc/123/root/tmp/small-fs-abc123/fs.
    return fs::path(fmt::format("/proc/{}/root", holder_)) / mount_.relative_path();
}

// The child works on a copy of this process's memory: a change `work` makes to a captured variable
// is lost, and only the text comes back.
std::string SmallFs::inside(const std::function<std::string()>& work) const {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fmt::format("small_fs: pipe: {}", std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0)
        return fmt::format("small_fs: fork: {}", std::strerror(errno));
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // User namespace first: joining it gives the child the rights to join the mount namespace.
        // The kernel lets only a single-threaded process join a user namespace, which a fresh fork
        // is.
        for (const char* ns : {"user", "mnt"}) {
            int fd = ::open(fmt::format("/proc/{}/ns/{}", holder_, ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, 0) != 0) {
                write_all(pipe_fds[1], fmt::format("small_fs: cannot enter the {} namespace: {}", ns,
                                                   std::strerror(errno)));
                ::_exit(1);
            }
            ::close(fd);
        }
        if (::chdir("/") != 0)
            ::_exit(1);
        write_all(pipe_fds[1], work());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Read before waiting: a child whose answer is larger than the pipe holds blocks in write
    // until someone reads, so waiting first would not end.
    auto answer = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (auto how = ending(pid); !how.empty() && !answer.starts_with("small_fs:"))
        return fmt::format("small_fs: the child ended by {}: {}", how, answer);
    return answer;
}

void SmallFs::fill() {
    // Chunks go 65536, 32768 and so on down to 1. A short or failed write moves on to the next
    // size, and 1 / 2 is 0, which ends the loop.
    static const std::string block(64 * 1024, 'f');
    auto file = path() / fmt::format("{}{}", kFiller, fillers_++);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Down to single bytes, so that no page is left half free either.
    for (std::size_t chunk = block.size(); chunk > 0; chunk /= 2)
        while (::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) {
        }
    ::close(fd);
}

// The attempt that fails has already raised fillers_, so the count is one above the files made.
// give_back() passes over the missing name because it ignores the error.
void SmallFs::use_all_inodes() {
    for (;;) {
        auto file = path() / fmt::format("{}{}", kFiller, fillers_++);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::close(fd);
    }
}

void SmallFs::give_back() {
    std::error_code ec;
    for (std::size_t i = 0; i < fillers_; ++i)
        fs::remove(path() / fmt::format("{}{}", kFiller, i), ec);
    fillers_ = 0;
}

void SmallFs::set_read_only(bool read_only) {
    auto target = mount_;
    (void)inside([&] {
        unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        if (::mount(nullptr, target.c_str(), nullptr, flags, nullptr) != 0)
            return fmt::format("small_fs: remount: {}", std::strerror(errno));
        return std::string();
    });
}

namespace {

// Capabilities 1, 2 and 3, so the mask is 2 + 4 + 8 = 14. They lie below 32 and so in data[0];
// data[1] holds the upper half.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool caps(bool set, __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

ModesHold::ModesHold() {
    __user_cap_data_struct data[2] = {};
    if (!caps(false, data) || !(data[0].effective & kOverrides))
        return;
    effective_ = data[0].effective;
    data[0].effective &= ~kOverrides;
    changed_ = caps(true, data);
}

// Must run on the thread that built the object, since capabilities belong to a thread.
ModesHold::~ModesHold() {
    __user_cap_data_struct data[2] = {};
    if (!changed_ || !caps(false, data))
        return;
    data[0].effective = effective_;
    (void)caps(true, data);
}

} // namespace testing_support
