#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "door/pictures/cell_layout.h"
#include "door/pictures/terminal_colours.h"
#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin::door {

// The first step of a frame's trip through the cell encoder: the frame's average colour over
// each half-block pixel of the layout, for the choice of cells that follows.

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

struct PictureSampler {
    int columns = 0;
    int rows = 0;
    DisplayColours colours{};
    AxisWeights columnWeights{};
    AxisWeights rowWeights{};
    // Each frame row summed across every picture column's share of it, red, green, blue.
    std::array<std::array<std::uint32_t, 3>, std::size_t{kScreenHeight} * kMaxAxisCells> rowSums{};
};

void startPictureSampler(PictureSampler& sampler, const TextLayout& layout, const Palette& palette);

// What the picture shows in one cell: the average colour of its upper and lower half.
struct CellSample {
    Rgb upper;
    Rgb lower;
};

// Every cell of the layout, row by row, into `samples` (columns x rows of them).
void sampleCells(PictureSampler& sampler, const Plane& frame, std::span<CellSample> samples);

}  // namespace tav0lin::door
