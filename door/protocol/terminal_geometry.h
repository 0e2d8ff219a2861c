#pragma once

#include <cstdint>

namespace tav0lin::door {

// What the caller's characters are, as the BBS or the environment says; a terminal cannot be
// asked. The probe takes it, and the text encoders draw their blocks in it.
enum class TextEncoding : std::uint8_t { kCp437, kUtf8 };

// What a caller's terminal reports about itself: its text grid and, for terminals that draw
// pixels, the size of that grid in pixels (0 when the terminal did not say).
struct TerminalGeometry {
    int columns = 80;
    int rows = 25;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

}  // namespace tav0lin::door
