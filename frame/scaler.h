#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/true_colour.h"
#include "planes/planes.h"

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

// Nearest-neighbour scaling of the frame to width x height (both at least 1): target pixel (x, y)
// shows the frame pixel under its centre, ((2x + 1) * 320 / (2 * width),
// (2y + 1) * 200 / (2 * height)). Made a row at a time, for callers that keep the rows their own
// way; consecutive target rows often show the same frame row, which a caller can copy instead.
class CentreSampledRows {
  public:
    CentreSampledRows(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // The frame row that target row y (0..height - 1) shows.
    std::size_t frameRowOf(int y) const;
    // Target row y through the palette into row[0..width - 1].
    void scaleRow(const Plane& frame, const TrueColourPalette& palette, int y,
                  std::uint32_t* row) const;

  private:
    // Target columns [start[x], start[x + 1]) show frame column x.
    using ColumnStarts = std::array<std::size_t, kScreenWidth + 1>;
    // One row's loop, chosen for the width.
    using RowScaler = void (*)(const std::uint8_t*, const TrueColourPalette&, const ColumnStarts&,
                               std::uint32_t*);

    int width_;
    int height_;
    ColumnStarts columnStart_;
    RowScaler scaleRow_;
};

// Shows the frame through the palette over the whole target, scaled as CentreSampledRows scales
// it. Pixels between the rows' width and their pitch are left as they were. A target that does
// not fit is left untouched.
void scaleToTrueColour(const Plane& frame, const TrueColourPalette& palette,
                       const TrueColourTarget& target);

}  // namespace tav0lin
