#include "door/pictures/cell_layout.h"

#include <algorithm>

namespace tav0lin::door {
namespace {

void buildAxisWeights(AxisWeights& weights, int sourcePixels, int outputPixels) {
    int tap = 0;
    for (int i = 0; i < outputPixels; ++i) {
        const int low = i * sourcePixels;
        const int high = (i + 1) * sourcePixels;
        const int first = low / outputPixels;
        const int last = (high - 1) / outputPixels;
        weights.firstSource[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(first);
        weights.firstTap[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(tap);
        for (int source = first; source <= last; ++source) {
            const int covered =
                std::min(high, (source + 1) * outputPixels) - std::max(low, source * outputPixels);
            weights.weight[static_cast<std::size_t>(tap++)] = static_cast<std::uint16_t>(covered);
        }
    }
    weights.firstTap[static_cast<std::size_t>(outputPixels)] = static_cast<std::uint16_t>(tap);
}

}  // namespace

TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree) {
    const int rowsAvailable =
        std::min(kMaxPictureRows, geometry.rows - (keepBottomRowFree ? 1 : 0));
    const int columnsAvailable = std::min(kMaxPictureColumns, geometry.columns - 1);
    if (rowsAvailable < 1 || columnsAvailable < 1) {
        return {};
    }
    int rows = rowsAvailable;
    int columns = rows * 8 / 3;
    if (columns > columnsAvailable) {
        columns = columnsAvailable;
        rows = std::clamp((columns * 3 + 4) / 8, 1, rowsAvailable);
    }
    return {(geometry.columns - columns) / 2, (rowsAvailable - rows) / 2, columns, rows};
}

void startPictureSampler(PictureSampler& sampler, const TextLayout& layout,
                         const Palette& palette) {
    sampler.columns = layout.columns;
    sampler.colours = displayColours(palette);
    buildAxisWeights(sampler.columnWeights, kScreenWidth, layout.columns);
    buildAxisWeights(sampler.rowWeights, kScreenHeight, 2 * layout.rows);
}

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

}  // namespace tav0lin::door
