#pragma once
// A file system that runs out for real: a tmpfs of a few MiB and a few inodes, mounted in a user
// and mount namespace that a child process of the test has to itself, so that it needs no root
// and leaves nothing mounted on the machine.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `body` in a child process that has a user and a mount namespace of its own, and waits for
// it: the child's failures fail the test. Answers why not where the system refuses such a
// namespace or a tmpfs in it, and the test skips. The child is the test executable started again
// for the calling test alone, which calls this first, before it starts any thread.
std::optional<std::string> in_own_mounts(const std::function<void()>& body);

// A tmpfs of `bytes` and `inodes` mounted on `dir` (made when missing), inside in_own_mounts;
// unmounted at the end.
class TightTmpfs {
  public:
    TightTmpfs(std::filesystem::path dir, std::size_t bytes, std::size_t inodes);
    ~TightTmpfs();
    TightTmpfs(const TightTmpfs&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    // Takes every free byte, or every free inode, with files of its own kept in ".taken";
    // give_back removes them.
    void fill_bytes();
    void fill_inodes();
    void give_back();

  private:
    std::filesystem::path dir_;
    std::size_t taken_ = 0;
};

} // namespace testing_support
