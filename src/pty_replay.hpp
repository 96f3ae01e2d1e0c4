#pragma once
// Where a replay of a terminal's output into a fresh emulator may begin, so that a long scrollback
// is not parsed whole to show its last screens.

#include <cstddef>
#include <string>
#include <string_view>

namespace pty {

// Where a replay into an emulator of `rows` rows and `scrollback` lines may begin: `prelude` and then
// the output from `from` on give it the same state as the whole output. {"", 0} when no later
// start is known to be safe.
struct ReplayCut {
    std::string prelude;
    std::size_t from = 0;
};
ReplayCut replay_cut(std::string_view output, std::size_t rows, std::size_t scrollback);

} // namespace pty
