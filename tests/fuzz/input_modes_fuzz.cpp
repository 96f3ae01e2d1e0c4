// The terminal's mode tracker: any byte stream, fed whole or in pieces, gives the same modes, and
// replaying its own sequence into a fresh tracker restores them.
#include "pty_modes.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pty_modes::InputModes whole;
    whole.feed(bytes);

    pty_modes::InputModes pieces;
    std::size_t step = size ? 1 + data[0] % 7 : 1;
    for (std::size_t at = 0; at < size; at += step)
        pieces.feed(bytes.substr(at, step));
    if (pieces.modes() != whole.modes())
        std::abort();

    pty_modes::InputModes replayed;
    replayed.feed(whole.sequence());
    if (replayed.modes() != whole.modes())
        std::abort();
    return 0;
}
