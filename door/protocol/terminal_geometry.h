#pragma once

#include <cstdint>

namespace tav0lin::door {

// What the caller's characters are, as the BBS or the environment says; a terminal cannot be
// asked. The probe takes it, and the text encoders draw their blocks in it.
enum class TextEncoding : std::uint8_t { kCp437, kUtf8 };

// What a caller's terminal reports about itself: its text grid and, for terminals that draw
// pixels, the largest sixel image it shows (0 when the terminal did not say), within bounds no
// terminal reaches.
inline constexpr int kMostTerminalCells = 999;
inline constexpr int kMostTerminalPixels = 20'000;
struct TerminalGeometry {
    int columns = 80;
    int rows = 25;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const TerminalGeometry&) const = default;
};

}  // namespace tav0lin::door
