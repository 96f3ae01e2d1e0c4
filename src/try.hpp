#pragma once
// TRY: the value of a std::expected, or its error returned from the enclosing function.

#include <expected>
#include <utility>

namespace error::detail {
template <class T, class E> T take(std::expected<T, E>&& r) {
    return std::move(*r);
}
template <class E> void take(std::expected<void, E>&&) {}
} // namespace error::detail

// The value of a std::expected, or its error returned from the enclosing function (whose
// error type takes it). `TRY(load())` stands for the usual four lines:
//     auto r = load();
//     if (!r)
//         return std::unexpected(r.error());
//     … *r …
// For std::expected<void, E> it is a statement. (A GNU statement expression: g++ and clang.)
#define TRY(...)                                                                                             \
    ({                                                                                                       \
        auto&& try_result_ = (__VA_ARGS__);                                                                  \
        if (!try_result_)                                                                                    \
            return std::unexpected(std::move(try_result_).error());                                          \
        ::error::detail::take(std::move(try_result_));                                                       \
    })
