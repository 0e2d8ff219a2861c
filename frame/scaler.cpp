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

using RowScaler = void (*)(const std::uint8_t*, const TrueColourPalette&, const ColumnStarts&,
                           std::uint32_t*);

template <int... Runs>
RowScaler rowScalerFor(int run, std::integer_sequence<int, Runs...>) {
    RowScaler scaler = scaleRowAnyRun;
    ((scaler = run == Runs + 1 ? scaleRow<Runs + 1> : scaler), ...);
    return scaler;
}

// Runs up to 16 cover windows up to 5120 pixels wide; wider ones take the general loop.
constexpr int kLongestFixedRun = 16;

}  // namespace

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
    const auto width = static_cast<std::size_t>(target.width);
    const auto height = static_cast<std::size_t>(target.height);
    const auto pitch = static_cast<std::size_t>(target.pitch);
    const ColumnStarts start = columnStarts(width);
    // Narrower targets skip frame columns, which the fixed-length stores cannot.
    const int longestRun =
        target.width < kScreenWidth ? 0 : (target.width + kScreenWidth - 1) / kScreenWidth;
    const RowScaler scaleRowOnce =
        rowScalerFor(longestRun, std::make_integer_sequence<int, kLongestFixedRun>{});

    const std::size_t rowBytes = width * sizeof(std::uint32_t);
    std::uint32_t* previousRow = nullptr;
    std::size_t previousSourceRow = kPlaneBytes;
    for (std::size_t y = 0; y < height; ++y) {
        std::uint32_t* row = target.pixels.data() + pitch * y;
        const std::size_t sourceRow = (2 * y + 1) * kScreenHeight / (2 * height);
        // Most target rows repeat the one above; copying it is cheaper than looking it up again.
        if (sourceRow == previousSourceRow) {
            std::memcpy(row, previousRow, rowBytes);
            continue;
        }
        scaleRowOnce(frame.data() + sourceRow * kColumns, palette, start, row);
        previousRow = row;
        previousSourceRow = sourceRow;
    }
}

}  // namespace tav0lin
