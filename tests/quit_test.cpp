// The quit's last step: the page's confirmed quit, then the exit or the restart.
#include "quit.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using testing_support::AppFixture;

namespace {

TEST(QuitProtocol, AppQuitConfirmsAndExitsOrRestarts) {
    for (bool restart : {false, true}) {
        AppFixture f;
        auto out = f.call("app_quit", {{"restart", restart}});
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.json(), nullptr);
        EXPECT_TRUE(f.app().state<quit::QuitState>().confirmed.load());
        // The exit waits for the terminals' output to be saved off the main thread.
        EXPECT_TRUE(
            f.app().pump_until([&] { return f.app().exit_code().has_value(); }, testing_support::kHungAfter));
        EXPECT_EQ(f.app().exit_code(), 0);
        EXPECT_EQ(f.app().restarted(), restart);
        EXPECT_TRUE(f.app().events("app-quit-requested").empty());
    }
}

} // namespace
