#pragma once
// Where a replay of a terminal's output into a fresh emulator may begin, so that a long scrollback
// is not parsed whole to show its last screens.

#include "pty_ring.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pty_replay {

// Where a replay into an emulator of `rows` rows and `scrollback` lines may begin: `prelude` and then
// the output from `from` on give it the same state as the whole output. {"", 0} when no later
// start is known to be safe.
struct ReplayCut {
    std::string prelude;
    std::size_t from = 0;
};
ReplayCut replay_cut(std::string_view output, std::size_t rows, std::size_t scrollback);

// What ends the state a terminal's output leaves an emulator in (the alternate screen, the input
// and display modes, the pen, the character sets, the scroll region, an open link) and keeps its
// lines, with the cursor where the normal screen's output left it (or below every line, where
// that is not known): `keep` first bytes of the output (without a sequence left unfinished), then
// `bytes`. Nothing to end leaves `bytes` empty.
struct Ending {
    std::size_t keep = 0;
    std::string bytes;
};
Ending ending(std::string_view output);

// Where a replay may begin, at an offset of the stream, and what goes before it.
struct StreamCut {
    std::string prelude;
    std::uint64_t from = 0;
};

// replay_cut kept up as the output comes, so that an attach reads only the tail it sends: it follows
// the emulator's state and remembers the recent runs of plain output, and answers from those.
class ReplayTracker {
  public:
    ReplayTracker();
    ReplayTracker(ReplayTracker&&) noexcept;
    ReplayTracker& operator=(ReplayTracker&&) noexcept;
    ~ReplayTracker();

    // The next bytes of the stream, in any pieces.
    void feed(std::string_view bytes);
    // Bytes fed so far.
    std::uint64_t fed() const;
    // The cut replay_cut finds in the whole stream for an emulator of `rows` and `scrollback`, read
    // from `kept` (the stream's last bytes, up to its end); a cut from 0 where none is safe; nothing
    // when the tracker cannot tell from what it remembers and the kept bytes must be scanned.
    std::optional<StreamCut> cut(const pty_ring::Span& kept, std::size_t rows, std::size_t scrollback) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace pty_replay
