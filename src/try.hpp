#pragma once
// TRY: the value of a std::expected, or its error returned from the enclosing function.

#include <expected>
#include <utility>

// The value of a std::expected, or its error returned from the enclosing function (whose
// error type takes it). `TRY(load())` stands for the usual four lines:
//     auto r = load();
//     if (!r)
//         return std::unexpected(r.error());
//     … *r …
// For std::expected<void, E> it is a statement. (A GNU statement expression: g++ and clang. Its value
// is moved out of the expected before the expected is destroyed.)
#define TRY(...)                                                                                             \
    ({                                                                                                       \
        auto&& try_result_ = (__VA_ARGS__);                                                                  \
        if (!try_result_)                                                                                    \
            return std::unexpected(std::move(try_result_).error());                                          \
        *std::move(try_result_);                                                                             \
    })
