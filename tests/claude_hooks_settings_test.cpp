// The command our worktree hook entries hold.
#include "claude_hooks_settings.hpp"

#include <gtest/gtest.h>

namespace {

// A plain path is used as it stands; a space, a quote or a non-ASCII letter puts it in single
// quotes. A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
TEST(ClaudeHooks, TheCommandQuotesOnlyPathsThatNeedIt) {
    struct Case {
        const char* path;
        const char* action;
        const char* command;
    };
    const Case cases[] = {
        {"/usr/local/bin/ws", "create", "/usr/local/bin/ws hook create"},
        {"ws", "remove", "ws hook remove"},
        {"/opt/My App/ws", "create", "'/opt/My App/ws' hook create"},
        {"/opt/it's/ws", "remove", "'/opt/it'\\''s/ws' hook remove"},
        {"/opt/café/ws", "create", "'/opt/café/ws' hook create"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_hooks_settings::hook_command(c.path, c.action), c.command) << c.path;
}

} // namespace
