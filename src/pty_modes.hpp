#pragma once
// The input modes a terminal's program switched on (mouse reporting, focus events, bracketed
// paste), tracked across its output so that a newly attached emulator can be given them again.

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pty_modes {

// DEC private modes that change what the terminal sends, in replay order.
inline constexpr std::array<std::uint16_t, 7> kTrackedModes = {1, 1000, 1002, 1003, 1004, 1006, 2004};

// The tracked input modes a program switched on, and the escape sequence in progress.
struct InputModes {
    std::bitset<kTrackedModes.size()> set; // by index in kTrackedModes
    std::array<char, 32> scratch{};
    std::uint8_t scratch_len = 0;

    void feed(std::string_view bytes);
    bool on(std::uint16_t mode) const;
    std::vector<std::uint16_t> modes() const;
    // ESC[?<mode>h for every mode that is on, in replay order.
    std::string sequence() const;
    void clear();

  private:
    void step(char b);
    void complete(bool enable);
    void reset(char b);
};

} // namespace pty_modes
