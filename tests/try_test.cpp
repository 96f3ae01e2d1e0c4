// TRY: the value passes through, the first error returns from the function and stops it.
#include "error.hpp"
#include "try.hpp"

#include <gtest/gtest.h>
#include <memory>

using error::AppError;
using error::Result;

namespace {

// The pointer cannot be copied, so TRY compiles here only if it moves the value out.
Result<std::unique_ptr<int>> boxed(int n) {
    if (n < 0)
        return std::unexpected(AppError::invalid("negative"));
    return std::make_unique<int>(n);
}

Result<void> check(int n) {
    if (n == 0)
        return std::unexpected(AppError::invalid("zero"));
    return {};
}

// Counts the steps sum got past, since its result does not tell which call failed; sum resets it
// on entry.
int reached = 0;

Result<int> sum(int a, int b) {
    reached = 0;
    TRY(check(a));
    ++reached;
    auto x = TRY(boxed(a)); // a move-only value is moved out
    ++reached;
    auto y = TRY(boxed(b));
    ++reached;
    return *x + *y;
}

} // namespace

TEST(Try, PassesValuesThroughAndReturnsTheFirstError) {
    struct Case {
        int a, b;
        std::optional<int> value;
        std::string error;
        int reached;
    };
    // With -1, check passes, as it refuses only zero, and boxed fails after one step. With -4 as
    // the second number two steps are done.
    for (const auto& c : std::vector<Case>{{2, 3, 5, "", 3},
                                           {0, 3, {}, "zero", 0},
                                           {-1, 3, {}, "negative", 1},
                                           {2, -4, {}, "negative", 2}}) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        auto r = sum(c.a, c.b);
        EXPECT_EQ(reached, c.reached);
        // The result is compared as a whole: one that holds an error is unequal to any number, so
        // it need not be opened first.
        if (c.value)
            EXPECT_EQ(r, *c.value);
        else
            EXPECT_EQ(r.error(), AppError::invalid(c.error));
    }
}
