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

// The font's slashed zero as the icon should show it, a character to a font pixel.
constexpr std::array<const char*, 8> kZero = {
    " #### ", "##  ##", "## ###", "## ###", "### ##", "### ##", "##  ##", " #### ",
};
constexpr int kZeroColumns = 6;

double brightness(std::uint32_t colour) {
    return 0.2126 * ((colour >> 16) & 0xFF) + 0.7152 * ((colour >> 8) & 0xFF) +
           0.0722 * (colour & 0xFF);
}

TEST(Icon, TileIsTheZeroInGoldOnATransparentSquare) {
    const IconTile tile = makeIconTile();
    constexpr int kBlock = kIconTileSide / 8;
    constexpr int kLeft = (kIconTileSide - kZeroColumns * kBlock) / 2;
    for (int y = 0; y < kIconTileSide; ++y) {
        for (int x = 0; x < kIconTileSide; ++x) {
            const int column = x - kLeft;
            const bool mark = column >= 0 && column < kZeroColumns * kBlock &&
                              kZero[static_cast<std::size_t>(y / kBlock)]
                                   [static_cast<std::size_t>(column / kBlock)] == '#';
            const std::uint32_t colour = at(tile, x, y);
            if (!mark) {
                ASSERT_EQ(colour, 0u) << "transparent at " << x << "," << y;
                continue;
            }
            ASSERT_EQ(colour >> 24, 0xFFu) << "opaque at " << x << "," << y;
            // Gold: more red than green, more green than blue.
            const std::uint32_t red = (colour >> 16) & 0xFF;
            const std::uint32_t green = (colour >> 8) & 0xFF;
            const std::uint32_t blue = colour & 0xFF;
            ASSERT_TRUE(red > green && green > blue)
                << std::hex << colour << " at " << x << "," << y;
        }
    }
    // Lit from above: the top bar brighter than the bottom one.
    EXPECT_GT(brightness(at(tile, kIconTileSide / 2, 0)),
              brightness(at(tile, kIconTileSide / 2, kIconTileSide - 1)) + 20);
}

// The sizes a desktop shows most: every pixel of the mark whole, none blended with the
// background.
TEST(Icon, TheMarkStaysCrispAtTheSizesThatMatter) {
    const IconTile tile = makeIconTile();
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(side);
        const std::vector<std::uint32_t> pixels = scaled(tile, side);
        std::size_t opaque = 0;
        for (const std::uint32_t colour : pixels) {
            const std::uint32_t alpha = colour >> 24;
            ASSERT_TRUE(colour == 0 || alpha == 0xFF) << std::hex << colour;
            opaque += alpha == 0xFF ? 1 : 0;
        }
        // The mark covers the same share of the square at every size.
        const auto tileOpaque = static_cast<std::size_t>(
            std::count_if(tile.begin(), tile.end(), [](std::uint32_t c) { return c != 0; }));
        EXPECT_EQ(opaque * kIconTilePixels, tileOpaque * pixels.size());
    }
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

// A pixel that straddles the mark's edge is partly transparent, in the mark's own colour: the
// transparent pixels, black underneath, must not darken it.
TEST(Icon, EdgesFadeIntoTheBackgroundWithoutDarkening) {
    constexpr std::uint32_t kGold = 0xFF967928;
    IconTile half{};
    for (int y = 0; y < kIconTileSide; ++y) {
        for (int x = kIconTileSide / 2; x < kIconTileSide; ++x) {
            half[static_cast<std::size_t>(y * kIconTileSide + x)] = kGold;
        }
    }
    // Odd sides put the edge in the middle of an output pixel.
    for (const int side : {15, 21, 25, 33}) {
        SCOPED_TRACE(side);
        const std::vector<std::uint32_t> pixels = scaled(half, side);
        for (int y = 0; y < side; ++y) {
            const std::uint32_t edge = pixels[static_cast<std::size_t>(y * side + side / 2)];
            EXPECT_EQ(edge & 0xFFFFFF, kGold & 0xFFFFFF) << std::hex << edge;
            EXPECT_NEAR(static_cast<double>(edge >> 24), 127.5, 1.0) << std::hex << edge;
            EXPECT_EQ(pixels[static_cast<std::size_t>(y * side)], 0u);
            EXPECT_EQ(pixels[static_cast<std::size_t>(y * side + side - 1)], kGold);
        }
    }
}

}  // namespace
}  // namespace tav0lin
