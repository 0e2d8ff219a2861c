#include "driver/icon.h"

#include <algorithm>
#include <memory>

#include "driver/picture.h"
#include "frame/true_colour.h"

namespace tav0lin {

IconTile makeIconTile() {
    const auto picture = std::make_unique<Picture>();
    TrueColourPalette palette{};
    startPicture(*picture, kIconSeed,
                 [&palette](std::uint8_t index, std::uint8_t red, std::uint8_t green,
                            std::uint8_t blue) { palette[index] = trueColour(red, green, blue); });
    for (std::uint32_t frame = 1; frame <= kIconFrame; ++frame) {
        makeFrame(*picture);
    }
    IconTile tile{};
    for (int y = 0; y < kIconTileSide; ++y) {
        for (int x = 0; x < kIconTileSide; ++x) {
            tile[static_cast<std::size_t>(y * kIconTileSide + x)] =
                palette[picture->frameBuffer[pixelOffset(kIconTileLeft + x, y)]];
        }
    }
    return tile;
}

void scaleIcon(const IconTile& tile, int side, std::span<std::uint32_t> pixels) {
    // In units of 1 / side tile pixels, output pixel i covers [i * kIconTileSide, (i + 1) *
    // kIconTileSide) and tile pixel j covers [j * side, (j + 1) * side): integer overlaps only.
    const auto overlap = [side](int out, int in) {
        const int start = std::max(out * kIconTileSide, in * side);
        const int end = std::min((out + 1) * kIconTileSide, (in + 1) * side);
        return std::max(0, end - start);
    };
    for (int oy = 0; oy < side; ++oy) {
        for (int ox = 0; ox < side; ++ox) {
            std::array<std::uint64_t, 4> sums{};
            std::uint64_t area = 0;
            for (int ty = oy * kIconTileSide / side; ty < kIconTileSide; ++ty) {
                const int wy = overlap(oy, ty);
                if (wy == 0) {
                    break;
                }
                for (int tx = ox * kIconTileSide / side; tx < kIconTileSide; ++tx) {
                    const int wx = overlap(ox, tx);
                    if (wx == 0) {
                        break;
                    }
                    const std::uint32_t colour =
                        tile[static_cast<std::size_t>(ty * kIconTileSide + tx)];
                    const auto weight = static_cast<std::uint64_t>(wx * wy);
                    for (int channel = 0; channel < 4; ++channel) {
                        sums[static_cast<std::size_t>(channel)] +=
                            weight * ((colour >> (8 * channel)) & 0xFF);
                    }
                    area += weight;
                }
            }
            std::uint32_t colour = 0;
            for (int channel = 0; channel < 4; ++channel) {
                const std::uint64_t mean =
                    (sums[static_cast<std::size_t>(channel)] + area / 2) / area;
                colour |= static_cast<std::uint32_t>(mean) << (8 * channel);
            }
            pixels[static_cast<std::size_t>(oy * side + ox)] = colour;
        }
    }
}

}  // namespace tav0lin
