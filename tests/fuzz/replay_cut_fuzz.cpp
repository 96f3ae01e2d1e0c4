// The replay cut over any output and any emulator size: it never reads past the output, and where it
// finds no safe start it asks for nothing to be written before the whole output.
#include "pty_replay.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Small sizes, so that short inputs hold enough line feeds to allow a cut.
    std::size_t rows = data[0] % 9;
    std::size_t scrollback = data[1] % 17;
    std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);
    pty::ReplayCut cut = pty::replay_cut(output, rows, scrollback);
    if (cut.from > output.size())
        std::abort();
    if (cut.from == 0 && !cut.prelude.empty())
        std::abort();
    return 0;
}
