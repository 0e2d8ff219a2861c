#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin {

// The display palette as 32-bit 0xAARRGGBB colours, one per index.
using TrueColourPalette = std::array<std::uint32_t, kPaletteEntries>;

constexpr std::uint32_t trueColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return 0xFF000000u | std::uint32_t{componentTo8Bit(red)} << 16 |
           std::uint32_t{componentTo8Bit(green)} << 8 | componentTo8Bit(blue);
}

// Looks up every index of the frame, as a display shows it through its palette.
inline void convertToTrueColour(const Plane& frame, const TrueColourPalette& palette,
                                std::span<std::uint32_t, kPlaneBytes> pixels) {
    for (std::size_t o = 0; o < kPlaneBytes; ++o) {
        pixels[o] = palette[frame[o]];
    }
}

}  // namespace tav0lin
