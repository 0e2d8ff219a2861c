#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/true_colour.h"
#include "tables/planes.h"

namespace tav0lin {

// A 32-bit picture in memory: width x height pixels, each row starting pitch pixels after the
// one above, as in a window surface or a locked texture.
struct TrueColourTarget {
    std::span<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    std::ptrdiff_t pitch = 0;
};

// Whether the rows fit in the pixels: width and height at least 1, pitch at least the width.
bool fitsTarget(const TrueColourTarget& target);

// Shows the frame through the palette over the whole target with nearest-neighbour scaling:
// target pixel (x, y) takes the frame pixel under its centre,
// ((2x + 1) * 320 / (2 * width), (2y + 1) * 200 / (2 * height)). Pixels between the rows'
// width and their pitch are left as they were. A target that does not fit is left untouched.
void scaleToTrueColour(const Plane& frame, const TrueColourPalette& palette,
                       const TrueColourTarget& target);

}  // namespace tav0lin
