#include "support/tight_tmpfs.hpp"

#include "platform/files.hpp"
#include "support/support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Set in the process that runs the test's body inside the namespaces.
constexpr const char* kInside = "TAVRICK_TEST_OWN_MOUNTS";

bool write_text(const char* file, const std::string& text) {
    int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A user namespace with the test's own ids mapped to themselves, and a mount namespace of its own
// whose mounts reach nothing outside; an empty answer when they are in place.
std::string own_namespaces() {
    const auto uid = fmt::format("{0} {0} 1", ::getuid());
    const auto gid = fmt::format("{0} {0} 1", ::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fmt::format("no user namespace of the test's own here ({})", std::strerror(errno));
    if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid) ||
        !write_text("/proc/self/gid_map", gid))
        return fmt::format("the user namespace's ids cannot be mapped ({})", std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fmt::format("the mounts cannot be made private ({})", std::strerror(errno));
    return {};
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether a process may make the namespaces and mount a tmpfs in them here (some systems give the
// namespace but no mount): asked of a child that does only that.
std::optional<std::string> refusal() {
    TempDir dir;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return fmt::format("pipe: {}", std::strerror(errno));
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return fmt::format("fork: {}", std::strerror(errno));
    }
    if (child == 0) {
        auto why = own_namespaces();
        if (why.empty() && ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            why = fmt::format("no tmpfs may be mounted here ({})", std::strerror(errno));
        (void)!::write(pipe[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string why;
    (void)files::read_blocks(pipe[0], [&](std::string_view block) {
        why += block;
        return true;
    });
    ::close(pipe[0]);
    wait_for(child);
    if (why.empty())
        return std::nullopt;
    return "no small file system here (unshare -rm refused): " + why;
}

std::string describe(int status) {
    if (WIFEXITED(status))
        return fmt::format("exit status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return fmt::format("signal {}", WTERMSIG(status));
    return fmt::format("wait status {}", status);
}

} // namespace

// The body runs in the test executable started again for this one test: a fork of this process
// would inherit the state of threads (pools, servers) that earlier tests left and that the fork
// does not carry, and only a process of one thread may enter a new user namespace.
std::optional<std::string> in_own_mounts(const std::function<void()>& body) {
    if (std::getenv(kInside)) {
        if (auto why = own_namespaces(); !why.empty()) {
            ADD_FAILURE() << why << " (the test must start no thread before it asks for them)";
            return std::nullopt;
        }
        body();
        return std::nullopt;
    }
    if (auto why = refusal())
        return why;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name());
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return std::nullopt;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a test killed at its time limit takes the child along
        ::setenv(kInside, "1", 1);
        // A shard of the one test filtered in might hold no test, and the child would pass empty.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = wait_for(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test's part with mounts of its own ended with " << describe(status)
        << " (its output is above)";
    return std::nullopt;
}

TightTmpfs::TightTmpfs(fs::path dir, std::size_t bytes, std::size_t inodes) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    auto options = fmt::format("size={},mode=0700", bytes);
    if (inodes)
        options += fmt::format(",nr_inodes={}", inodes);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        ADD_FAILURE() << "cannot mount a tmpfs on " << dir_ << ": " << std::strerror(errno);
}

TightTmpfs::~TightTmpfs() {
    ::umount2(dir_.c_str(), MNT_DETACH);
}

// At the root, and no folder of their own: a listing of the mount shows only what the test made
// while nothing is taken, and a folder would cost one of its few inodes.
fs::path TightTmpfs::taken(std::size_t i) const {
    return dir_ / fmt::format(".taken-{}", i);
}

void TightTmpfs::fill_bytes() {
    int fd = ::open(taken(taken_++).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << "no file to take the bytes with: " << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    // A short write takes the last pages; the write after it is refused.
    for (;;) {
        if (::write(fd, block.data(), block.size()) > 0)
            continue;
        if (errno == EINTR)
            continue;
        EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
        break;
    }
    ::close(fd);
}

void TightTmpfs::fill_inodes() {
    for (;;) {
        int fd = ::open(taken(taken_++).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
            return;
        }
        ::close(fd);
    }
}

void TightTmpfs::give_back() {
    std::error_code ec;
    for (std::size_t i = 0; i < taken_; ++i)
        fs::remove(taken(i), ec);
    taken_ = 0;
}

void TightTmpfs::set_read_only(bool read_only) {
    // The flags it was mounted with, given again: a remount without them would drop them.
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) != 0)
        ADD_FAILURE() << "cannot mount " << dir_ << " again " << (read_only ? "read-only" : "writable")
                      << ": " << std::strerror(errno);
}

} // namespace testing_support
