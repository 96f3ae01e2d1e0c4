#include "platform/process.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace {

process::Spec with_input(std::string program, std::vector<std::string> args, std::string input) {
    process::Spec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.input = std::move(input);
    return spec;
}

} // namespace

// Input far past a pipe's buffer reaches the child while its output is read, a child that echoes
// it all back included; a child that ends without reading it leaves this process standing, even
// where a broken pipe would end it.
TEST(ProcessInput, ReachesTheChildWhateverItsSizeAndWhetherItReads) {
    const std::string big(4 << 20, 'p');
    auto counted = process::run(with_input("wc", {"-c"}, big));
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(counted->out, std::to_string(big.size()) + "\n");

    auto echoed = process::run(with_input("cat", {}, big));
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->out.size(), big.size());

    auto old = std::signal(SIGPIPE, SIG_DFL);
    auto unread = process::run(with_input("true", {}, big));
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(unread) << unread.error();
    EXPECT_TRUE(unread->exit.success());

    auto none = process::run(with_input("wc", {"-c"}, ""));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->out, "0\n");
}
