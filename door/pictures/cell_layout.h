#pragma once

#include <array>
#include <cstdint>

#include "door/pictures/terminal_colours.h"
#include "door/protocol/terminal_geometry.h"
#include "planes/planes.h"

namespace tav0lin::door {

// The cells the picture covers. Each cell shows two picture pixels, upper and lower (an upper
// half block in the foreground colour over the background colour), and a cell is about twice as
// tall as wide, so those pixels are about square: the picture takes 8/3 columns per row (66x25 on
// 80x25), or where that is too wide, every column but the last and 3/8 of a row per column
// (131x49 on 132x50). It is centred, never touches the last column (so no write wraps or
// scrolls), and leaves the bottom row free when asked.
struct TextLayout {
    int column = 0;  // top-left cell, 0-based
    int row = 0;
    int columns = 0;
    int rows = 0;
};

inline constexpr int kMaxPictureColumns = 320;
inline constexpr int kMaxPictureRows = 160;

// Zero columns when the terminal has no room.
TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree);

inline constexpr int kMaxAxisCells = 320;
// Every output cell of an axis covers its source pixels with at most two partial ones.
inline constexpr int kMaxAxisTaps = kScreenWidth + 2 * kMaxAxisCells;

// How each pixel of one axis of the half-block picture covers the frame's pixels: weights in
// units of 1/(output pixels) of a frame pixel, summing to the frame's pixels on that axis.
struct AxisWeights {
    std::array<std::uint16_t, kMaxAxisCells> firstSource{};
    std::array<std::uint16_t, kMaxAxisCells + 1> firstTap{};
    std::array<std::uint16_t, kMaxAxisTaps> weight{};
};

// The frame's average colour over each half-block pixel of a layout.
struct PictureSampler {
    int columns = 0;
    DisplayColours colours{};
    AxisWeights columnWeights{};
    AxisWeights rowWeights{};
    // Each frame row summed across every picture column's share of it, red, green, blue.
    std::array<std::array<std::uint32_t, 3>, std::size_t{kScreenHeight} * kMaxAxisCells> rowSums{};
};

void startPictureSampler(PictureSampler& sampler, const TextLayout& layout, const Palette& palette);

// Every frame row summed over each picture column's share of it, before averagePixel.
void sumRows(PictureSampler& sampler, const Plane& frame);

// The average colour of one half-block pixel of the frame last summed; inline, as the encoder
// asks for two a cell.
inline Rgb averagePixel(const PictureSampler& sampler, int pixelRow, std::size_t column) {
    constexpr std::uint32_t kWholeWeight = std::uint32_t{kScreenWidth} * kScreenHeight;
    const AxisWeights& weights = sampler.rowWeights;
    const auto row = static_cast<std::size_t>(pixelRow);
    const auto columns = static_cast<std::size_t>(sampler.columns);
    std::array<std::uint32_t, 3> sum{kWholeWeight / 2, kWholeWeight / 2, kWholeWeight / 2};
    std::size_t y = weights.firstSource[row];
    for (int tap = weights.firstTap[row]; tap < weights.firstTap[row + 1]; ++tap, ++y) {
        const std::uint32_t weight = weights.weight[static_cast<std::size_t>(tap)];
        const auto& rowSum = sampler.rowSums[y * columns + column];
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += weight * rowSum[c];
        }
    }
    return {static_cast<std::uint8_t>(sum[0] / kWholeWeight),
            static_cast<std::uint8_t>(sum[1] / kWholeWeight),
            static_cast<std::uint8_t>(sum[2] / kWholeWeight)};
}

}  // namespace tav0lin::door
