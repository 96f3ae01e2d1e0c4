// The saved window state: whatever the file holds, a state is either refused or within bounds.
#include "shell/window_state.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto state = shell::parse_window_state(text, 400, 300);
    if (!state)
        return 0;
    if (state->width < 400 || state->width > shell::kMaxWindowSide || state->height < 300 ||
        state->height > shell::kMaxWindowSide || state->x.has_value() != state->y.has_value())
        std::abort();
    return 0;
}
