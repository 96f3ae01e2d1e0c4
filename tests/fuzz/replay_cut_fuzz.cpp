// The replay cut over any output and any emulator size: it never reads past the output, and where it
// finds no safe start it asks for nothing to be written before the whole output. The tracker, fed
// the same output in pieces, finds the same cut whenever it answers.
#include "pty_replay.hpp"
#include "pty_ring.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Small sizes, so that short inputs hold enough line feeds to allow a cut.
    std::size_t rows = data[0] % 9;
    std::size_t scrollback = data[1] % 17;
    std::size_t piece = data[0] / 9 + 1;
    std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);
    pty_replay::ReplayCut cut = pty_replay::replay_cut(output, rows, scrollback);
    if (cut.from > output.size())
        std::abort();
    if (cut.from == 0 && !cut.prelude.empty())
        std::abort();

    pty_replay::ReplayTracker tracker;
    pty_ring::Ring ring;
    for (std::size_t at = 0; at < output.size(); at += piece) {
        tracker.feed(output.substr(at, piece));
        ring.append(output.substr(at, piece));
    }
    auto tracked = tracker.cut(ring.span(), rows, scrollback);
    if (tracked && (tracked->from != cut.from || tracked->prelude != cut.prelude))
        std::abort();
    return 0;
}
