#include "frame/scaler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tav0lin {

namespace {

constexpr std::size_t kColumns = kScreenWidth;
// Target columns [start[x], start[x + 1]) show frame column x.
using ColumnStarts = std::array<std::size_t, kColumns + 1>;
using RowScaler = void (*)(const std::uint8_t*, const TrueColourPalette&, const ColumnStarts&,
                           std::uint32_t*);

// The first target column whose centre lies in frame column x: the smallest c with
// (2c + 1) * 320 >= 2 * x * width.
ColumnStarts columnStarts(std::size_t width) {
    ColumnStarts start{};
    for (std::size_t x = 0; x <= kColumns; ++x) {
        const std::size_t twice = 2 * x * width;
        const std::size_t first =
            twice <= kColumns ? 0 : (twice - kColumns + 2 * kColumns - 1) / (2 * kColumns);
        start[x] = std::min(first, width);
    }
    return start;
}

// In a target at least 320 wide every frame column covers Run or Run - 1 target columns. Each
// column's colour is written Run times from its start, and the next column overwrites any surplus,
// so the stores have a fixed length the compiler can turn into a few vector moves; the last column,
// which has no successor within the row, is written exactly.
template <int Run>
void scaleRow(const std::uint8_t* source, const TrueColourPalette& palette,
              const ColumnStarts& start, std::uint32_t* row) {
    for (std::size_t x = 0; x < kColumns - 1; ++x) {
        const std::uint32_t colour = palette[source[x]];
        std::uint32_t* at = row + start[x];
        for (int i = 0; i < Run; ++i) {
            at[i] = colour;
        }
    }
    std::fill(row + start[kColumns - 1], row + start[kColumns], palette[source[kColumns - 1]]);
}

void scaleRowAnyRun(const std::uint8_t* source, const TrueColourPalette& palette,
                    const ColumnStarts& start, std::uint32_t* row) {
    for (std::size_t x = 0; x < kColumns; ++x) {
        std::fill(row + start[x], row + start[x + 1], palette[source[x]]);
    }
}

template <int... Runs>
RowScaler rowScalerFor(int run, std::integer_sequence<int, Runs...>) {
    RowScaler scaler = scaleRowAnyRun;
    ((scaler = run == Runs + 1 ? scaleRow<Runs + 1> : scaler), ...);
    return scaler;
}

// Runs up to 16 cover windows up to 5120 pixels wide; wider ones take the general loop.
constexpr int kLongestFixedRun = 16;

RowScaler rowScalerForWidth(int width) {
    // Narrower targets skip frame columns, which the fixed-length stores cannot.
    const int longestRun = width < kScreenWidth ? 0 : (width + kScreenWidth - 1) / kScreenWidth;
    return rowScalerFor(longestRun, std::make_integer_sequence<int, kLongestFixedRun>{});
}

}  // namespace

CentreSampledRows::CentreSampledRows(int width, int height)
    : width_(width),
      height_(height),
      columnStart_(columnStarts(static_cast<std::size_t>(width))),
      scaleRow_(rowScalerForWidth(width)) {}

std::size_t CentreSampledRows::frameRowOf(int y) const {
    return (2 * static_cast<std::size_t>(y) + 1) * kScreenHeight /
           (2 * static_cast<std::size_t>(height_));
}

void CentreSampledRows::scaleRow(const Plane& frame, const TrueColourPalette& palette, int y,
                                 std::uint32_t* row) const {
    scaleRow_(frame.data() + frameRowOf(y) * kColumns, palette, columnStart_, row);
}

bool fitsTarget(const TrueColourTarget& target) {
    if (target.width < 1 || target.height < 1 || target.pitch < target.width) {
        return false;
    }
    const auto needed =
        static_cast<std::size_t>(target.pitch) * static_cast<std::size_t>(target.height - 1) +
        static_cast<std::size_t>(target.width);
    return needed <= target.pixels.size();
}

void scaleToTrueColour(const Plane& frame, const TrueColourPalette& palette,
                       const TrueColourTarget& target) {
    if (!fitsTarget(target)) {
        return;
    }
    const CentreSampledRows rows(target.width, target.height);
    const auto pitch = static_cast<std::size_t>(target.pitch);
    const std::size_t rowBytes = static_cast<std::size_t>(target.width) * sizeof(std::uint32_t);
    std::uint32_t* previousRow = nullptr;
    std::size_t previousFrameRow = kPlaneBytes;
    for (int y = 0; y < target.height; ++y) {
        std::uint32_t* row = target.pixels.data() + pitch * static_cast<std::size_t>(y);
        const std::size_t frameRow = rows.frameRowOf(y);
        // Most target rows repeat the one above; copying it is cheaper than looking it up again.
        if (frameRow == previousFrameRow) {
            std::memcpy(row, previousRow, rowBytes);
            continue;
        }
        rows.scaleRow(frame, palette, y, row);
        previousRow = row;
        previousFrameRow = frameRow;
    }
}

}  // namespace tav0lin
