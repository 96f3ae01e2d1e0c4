#pragma once
// A file system that runs out for real: a tmpfs of a few MiB and a few inodes, mounted in a user
// and mount namespace that a child process of the test has to itself, so that it needs no root
// and leaves nothing mounted on the machine.
//
// The mount is on an ordinary path of the test's (its temporary home, say), and the whole body
// of the test runs in the namespace: SQLite, libarchive and the app's threads meet the small file
// system where they expect it, with no link to a process's root on the way.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `body` in a child process that has a user and a mount namespace of its own, and waits for
// it: the child's failures fail the test. Answers why not where the system refuses such a
// namespace or a tmpfs in it (where `unshare -rm` is refused), and the test skips. The child is
// the test executable started again for the calling test alone, which calls this first, before
// it starts any thread; the code after the call runs in both processes.
std::optional<std::string> in_own_mounts(const std::function<void()>& body);

// A tmpfs of `bytes` and `inodes` (0: the kernel's default for the size) mounted on `dir` (made
// when missing), inside in_own_mounts; unmounted at the end.
class TightTmpfs {
  public:
    TightTmpfs(std::filesystem::path dir, std::size_t bytes, std::size_t inodes = 0);
    ~TightTmpfs();
    TightTmpfs(const TightTmpfs&) = delete;
    TightTmpfs& operator=(const TightTmpfs&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    // Takes every free byte, or every free inode, with files of its own at the mount's root;
    // give_back removes them.
    void fill_bytes();
    void fill_inodes();
    void give_back();
    // Mounts the file system again read-only or writable.
    void set_read_only(bool read_only);

  private:
    std::filesystem::path taken(std::size_t i) const;
    std::filesystem::path dir_;
    std::size_t taken_ = 0;
};

} // namespace testing_support
