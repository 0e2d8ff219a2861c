/*
 * Averages a frame down to one colour for each upper and lower cell half, using integer area
 * weights. startPictureSampler builds the weights of both axes and the colour table, so it has to
 * run before sampleCells and again when the layout or palette changes. Each frame is then reduced
 * in two passes: across the columns into rowSums, and down the rows into the samples. A frame row
 * shared by two half-cell rows is thus summed across only once.
 */
#include "door/pictures/cell_sampling.h"

#include <algorithm>

namespace tav0lin::door {
namespace {

// The axis is cut into units, outputPixels of them to a source pixel and sourcePixels to an output
// pixel, so that every share is whole. With 5 source and 3 output pixels, output pixel 1 spans
// units 5 to 10 and takes 1, 3 and 1 units of source pixels 1, 2 and 3: 5 in all.
void buildAxisWeights(AxisWeights& weights, int sourcePixels, int outputPixels) {
    int tap = 0;
    for (int i = 0; i < outputPixels; ++i) {
        const int low = i * sourcePixels;
        const int high = (i + 1) * sourcePixels;
        const int first = low / outputPixels;
        // `high` is exclusive: without the -1, an output pixel ending on a source boundary would
        // gain a tap of zero weight, at the axis end one past the frame.
        const int last = (high - 1) / outputPixels;
        weights.firstSource[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(first);
        weights.firstTap[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(tap);
        for (int source = first; source <= last; ++source) {
            const int covered =
                std::min(high, (source + 1) * outputPixels) - std::max(low, source * outputPixels);
            weights.weight[static_cast<std::size_t>(tap++)] = static_cast<std::uint16_t>(covered);
        }
    }
    // The closing entry gives the last output pixel an end, as its taps run from firstTap[i] up to
    // firstTap[i + 1].
    weights.firstTap[static_cast<std::size_t>(outputPixels)] = static_cast<std::uint16_t>(tap);
}

// Every frame row summed over each picture column's share of it.
void sumRows(PictureSampler& sampler, const Plane& frame) {
    const AxisWeights& weights = sampler.columnWeights;
    const auto columns = static_cast<std::size_t>(sampler.columns);
    for (int y = 0; y < kScreenHeight; ++y) {
        const std::uint8_t* row = frame.data() + pixelOffset(0, y);
        auto* sums = sampler.rowSums.data() + static_cast<std::size_t>(y) * columns;
        for (std::size_t column = 0; column < columns; ++column) {
            std::uint32_t red = 0;
            std::uint32_t green = 0;
            std::uint32_t blue = 0;
            const std::uint8_t* source = row + weights.firstSource[column];
            for (int tap = weights.firstTap[column]; tap < weights.firstTap[column + 1];
                 ++tap, ++source) {
                const std::uint32_t weight = weights.weight[static_cast<std::size_t>(tap)];
                const Rgb colour = sampler.colours[*source];
                red += weight * colour.red;
                green += weight * colour.green;
                blue += weight * colour.blue;
            }
            sums[column] = {red, green, blue};
        }
    }
}

}  // namespace

void startPictureSampler(PictureSampler& sampler, const TextLayout& layout,
                         const Palette& palette) {
    sampler.columns = layout.columns;
    sampler.rows = layout.rows;
    sampler.colours = displayColours(palette);
    // The arrays have room for 320 output pixels an axis, which textLayout's limits of 320 columns
    // and 2 x 160 half rows just fill. A layout with no cells skips the loops and their divisions.
    buildAxisWeights(sampler.columnWeights, kScreenWidth, layout.columns);
    buildAxisWeights(sampler.rowWeights, kScreenHeight, 2 * layout.rows);
}

void sampleCells(PictureSampler& sampler, const Plane& frame, std::span<CellSample> samples) {
    sumRows(sampler, frame);
    // Each half-block pixel row: the summed frame rows it covers, weighted, over every column at
    // once.
    constexpr std::uint32_t kWholeWeight = std::uint32_t{kScreenWidth} * kScreenHeight;
    const AxisWeights& weights = sampler.rowWeights;
    const auto columns = static_cast<std::size_t>(sampler.columns);
    std::array<std::array<std::uint32_t, 3>, kMaxAxisCells> sums{};
    for (std::size_t pixelRow = 0; pixelRow < 2 * static_cast<std::size_t>(sampler.rows);
         ++pixelRow) {
        // Starting from half the divisor makes the truncating division below round to nearest.
        std::fill_n(
            sums.begin(), columns,
            std::array<std::uint32_t, 3>{kWholeWeight / 2, kWholeWeight / 2, kWholeWeight / 2});
        // The taps of one pixel row are consecutive frame rows, so y steps along with the tap.
        std::size_t y = weights.firstSource[pixelRow];
        for (int tap = weights.firstTap[pixelRow]; tap < weights.firstTap[pixelRow + 1];
             ++tap, ++y) {
            const std::uint32_t weight = weights.weight[static_cast<std::size_t>(tap)];
            const auto* rowSums = sampler.rowSums.data() + y * columns;
            for (std::size_t c = 0; c < columns; ++c) {
                for (std::size_t k = 0; k < 3; ++k) {
                    sums[c][k] += weight * rowSums[c][k];
                }
            }
        }
        CellSample* row = samples.data() + pixelRow / 2 * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            // The weights sum to kScreenWidth across and kScreenHeight down, so dividing by their
            // product gives an even area of 200 back as 200.
            const Rgb average{static_cast<std::uint8_t>(sums[c][0] / kWholeWeight),
                              static_cast<std::uint8_t>(sums[c][1] / kWholeWeight),
                              static_cast<std::uint8_t>(sums[c][2] / kWholeWeight)};
            (pixelRow % 2 == 0 ? row[c].upper : row[c].lower) = average;
        }
    }
}

}  // namespace tav0lin::door
