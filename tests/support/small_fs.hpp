#pragma once
// Real file systems that run out, without root: a tmpfs with a size and an inode limit, mounted in
// a user and mount namespace of the test's own (what `unshare -rm` makes), and file modes that hold
// for the test's thread even where the tests run as root.
//
// The namespace lives as long as one holder process (a `sleep` inside it). Plain file calls reach
// the mount through the holder's root (`path()`); SQLite resolves that link back to this process's
// own folder, so database work runs in a child that entered the namespace (`inside`).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace testing_support {

class SmallFs {
  public:
    struct Limits {
        std::size_t bytes = std::size_t{4} << 20;
        std::size_t inodes = 0; // 0: the kernel's default for this size
    };

    // The mounted file system, or why this machine cannot make one (user namespaces refused).
    static std::expected<std::unique_ptr<SmallFs>, std::string> make(Limits limits);
    ~SmallFs();
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;

    // The mount's root as this process reaches it.
    std::filesystem::path path() const;
    // The mount's root as the namespace sees it: the path for work run `inside`.
    const std::filesystem::path& inner() const { return mount_; }

    // Runs `work` in a child process inside the namespace, where `inner()` is the mount, and
    // answers the text it answered; a child that could not enter or did not end well answers
    // "small_fs: …" with what went wrong. The child is root of the namespace: file modes do not
    // hold there.
    std::string inside(const std::function<std::string()>& work) const;

    // Takes every free byte, or every free inode, with files of its own; `give_back` removes them.
    void fill();
    void use_all_inodes();
    void give_back();
    // Mounts the file system again read-only or writable.
    void set_read_only(bool read_only);

  private:
    SmallFs() = default;
    pid_t holder_ = -1;
    std::filesystem::path base_;  // a temporary folder of this process's, the mount point
    std::filesystem::path mount_; // base_/fs
    std::size_t fillers_ = 0;
};

// File modes hold for the calling thread while this lives, as for an ordinary user, also where
// the tests run as root (its file-permission overrides are set aside for the thread).
class ModesHold {
  public:
    ModesHold();
    ~ModesHold();
    ModesHold(const ModesHold&) = delete;
    ModesHold& operator=(const ModesHold&) = delete;

  private:
    unsigned effective_ = 0;
    bool changed_ = false;
};

} // namespace testing_support

// Makes `var` (a SmallFs&) with `limits`, or skips the test where the machine refuses.
#define SMALL_FS_OR_SKIP(var, ...)                                                                           \
    auto var##_made = ::testing_support::SmallFs::make(__VA_ARGS__);                                         \
    if (!var##_made) {                                                                                       \
        GTEST_SKIP() << "no small file system here (unshare -rm refused): " << var##_made.error();           \
    }                                                                                                        \
    auto& var = **var##_made
