#pragma once

#include <array>
#include <cstdint>

#include "frame/true_colour.h"
#include "planes/planes.h"

namespace tav0lin {

// A canvas takes R, G, B, A bytes: a little-endian 0xAABBGGRR number.
constexpr std::uint32_t canvasColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return 0xFF000000u | std::uint32_t{componentTo8Bit(blue)} << 16 |
           std::uint32_t{componentTo8Bit(green)} << 8 | componentTo8Bit(red);
}

// A picture as a canvas shows it: 320x200 RGBA pixels.
using CanvasPixels = std::array<std::uint32_t, kPlaneBytes>;

}  // namespace tav0lin
