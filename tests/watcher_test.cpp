#include "platform/watcher.hpp"
#include "support/workspaces.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/inotify.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// How many more watches the stand-in for inotify_add_watch grants before it says the limit is
// reached, as the system does once the user's watches are used up.
std::atomic<int> watches_left{0};

int limited_add_watch(int fd, const char* path, std::uint32_t mask) {
    if (watches_left.fetch_sub(1) <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return inotify_add_watch(fd, path, mask);
}

struct Limited {
    Limited() { watcher::set_add_watch_for_tests(limited_add_watch); }
    ~Limited() { watcher::set_add_watch_for_tests(nullptr); }
};

// Eight folders with one inside each, below `root`: 17 folders to watch with the root.
fs::path eight_folders(const fs::path& root) {
    for (int i = 0; i < 8; ++i)
        fs::create_directories(root / ("d" + std::to_string(i)) / "inner");
    return root;
}

// What a recursive watcher that retries often tells of the limit, gathered under one lock.
struct Told {
    std::mutex m;
    std::vector<std::string> warned, recovered;

    watcher::Options options() {
        watcher::Options o;
        o.recursive = true;
        o.retry = std::chrono::milliseconds(20);
        o.warn = [this](const std::string& s) {
            std::lock_guard lock(m);
            warned.push_back(s);
        };
        o.recovered = [this](const std::string& s) {
            std::lock_guard lock(m);
            recovered.push_back(s);
        };
        return o;
    }
};

} // namespace

// Folders left unwatched when the limit was reached are watched once watches are free again, the
// log says so, and what changes in them is then seen.
TEST(Watcher, FoldersTheLimitLeftOutAreWatchedOnceWatchesAreFree) {
    TempDir tmp;
    auto root = eight_folders(tmp.path() / "w");
    Limited limited;
    watches_left = 5;

    Told told;
    auto& [m, warned, recovered] = told;
    std::vector<fs::path> seen;
    auto w = watcher::Watcher::start(root, told.options(), [&](const std::vector<fs::path>& paths) {
        std::lock_guard lock(m);
        seen.insert(seen.end(), paths.begin(), paths.end());
    });
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ((*w)->folders(), 5u);
    {
        std::lock_guard lock(m);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(
            warned[0].find("inotify watch limit reached under " + root.string() + ": 5 folders watched"),
            std::string::npos);
    }

    watches_left = 1'000'000;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return !recovered.empty();
    }));
    EXPECT_EQ((*w)->folders(), 17u);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(recovered, std::vector<std::string>{"inotify watches free again: every folder under " +
                                                      root.string() + " is watched (17 folders)"});
    }

    auto late = root / "d7" / "inner" / "late.txt";
    write_file(late, "x\n");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return std::find(seen.begin(), seen.end(), late) != seen.end();
    }));
}

// A retry that reaches the limit again watches what fits and keeps the rest for the next one: the
// limit is not told again, and recovery is told once all are watched.
TEST(Watcher, ARetryCutShortByTheLimitKeepsTheRestForTheNext) {
    TempDir tmp;
    auto root = eight_folders(tmp.path() / "w");
    Limited limited;
    watches_left = 5;

    Told told;
    auto w = watcher::Watcher::start(root, told.options(), [](const std::vector<fs::path>&) {});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ((*w)->folders(), 5u);

    watches_left = 3;
    ASSERT_TRUE(eventually([&] { return (*w)->folders() == 8u; }));
    {
        std::lock_guard lock(told.m);
        EXPECT_EQ(told.warned.size(), 1u);
        EXPECT_TRUE(told.recovered.empty());
    }
    watches_left = 1'000'000;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(told.m);
        return told.recovered.size() == 1u;
    }));
    EXPECT_EQ((*w)->folders(), 17u);
    std::lock_guard lock(told.m);
    EXPECT_EQ(told.warned.size(), 1u);
}
