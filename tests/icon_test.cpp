#include "driver/icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tav0lin {
namespace {

std::vector<std::uint32_t> scaled(const IconTile& tile, int side) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side * side));
    scaleIcon(tile, side, pixels);
    return pixels;
}

std::uint32_t at(const IconTile& tile, int x, int y) {
    return tile[static_cast<std::size_t>(y * kIconTileSide + x)];
}

TEST(Icon, TileIsAnOpaquePictureOfTheLogo) {
    const IconTile tile = makeIconTile();
    // A picture, not a flat square: the glyph, its outline and the panel behind it.
    EXPECT_GT(std::set<std::uint32_t>(tile.begin(), tile.end()).size(), 20u);
    EXPECT_TRUE(std::all_of(tile.begin(), tile.end(),
                            [](std::uint32_t colour) { return colour >> 24 == 0xFF; }));
}

TEST(Icon, WholeMultiplesKeepEveryFatPixelCrisp) {
    const IconTile tile = makeIconTile();
    for (const int side : {32, 64, 128, 256}) {
        SCOPED_TRACE(side);
        const std::vector<std::uint32_t> pixels = scaled(tile, side);
        const int factor = side / kIconTileSide;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                ASSERT_EQ(pixels[static_cast<std::size_t>(y * side + x)],
                          at(tile, x / factor, y / factor))
                    << x << "," << y;
            }
        }
    }
}

TEST(Icon, HalfSizeIsTheRoundedMeanOfEachTwoByTwoBlock) {
    IconTile tile{};
    for (std::size_t i = 0; i < tile.size(); ++i) {
        tile[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 7919 % 0xFFFFFF);
    }
    const std::vector<std::uint32_t> pixels = scaled(tile, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                unsigned sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        sum += (at(tile, 2 * x + dx, 2 * y + dy) >> shift) & 0xFF;
                    }
                }
                ASSERT_EQ((pixels[static_cast<std::size_t>(y * 16 + x)] >> shift) & 0xFF,
                          (sum + 2) / 4)
                    << x << "," << y << " bits " << shift;
            }
        }
    }
}

// At sizes that are no multiple of the tile, pixels straddle tile pixels: the weights must
// still cover each output pixel exactly once.
TEST(Icon, InBetweenSizesKeepFlatAreasFlatAndEdgesInPlace) {
    constexpr std::uint32_t kLeft = 0xFF123456;
    constexpr std::uint32_t kRight = 0xFFABCDEF;
    IconTile halves{};
    for (int y = 0; y < kIconTileSide; ++y) {
        for (int x = 0; x < kIconTileSide; ++x) {
            halves[static_cast<std::size_t>(y * kIconTileSide + x)] =
                x < kIconTileSide / 2 ? kLeft : kRight;
        }
    }
    for (const int side : {16, 22, 24, 48, 100}) {
        SCOPED_TRACE(side);
        const std::vector<std::uint32_t> pixels = scaled(halves, side);
        for (int y = 0; y < side; ++y) {
            EXPECT_EQ(pixels[static_cast<std::size_t>(y * side)], kLeft);
            EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + side - 1)], kRight);
            if (side % 2 == 0) {
                EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + side / 2 - 1)], kLeft);
                EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + side / 2)], kRight);
            }
        }
    }
}

}  // namespace
}  // namespace tav0lin
