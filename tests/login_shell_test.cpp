// The login shell's argument vector, as every launcher builds it.
#include "login_shell.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(StartupFiles, LoginShellArguments) {
    EXPECT_EQ(login_shell::login_shell_argv("S", "claude", {"/a", "/b"}, {"--resume", "abc"}),
              (std::vector<std::string>{"-lc", "S", "claude", "2", "/a", "/b", "--resume", "abc"}));
    EXPECT_EQ(login_shell::login_shell_argv("S", "prerequisites", {}, {"git"}),
              (std::vector<std::string>{"-lc", "S", "prerequisites", "0", "git"}));
}

} // namespace
