/*
 * Checks the noise generator, the block writer and the finished backdrop, from a single step up to
 * the whole picture. The generator tests trace steps by hand-worked numbers, while the placing
 * tests fill a window with a known byte first, so that what was written can be counted. The
 * backdrop tests build with the shipped board's logo and compare whole windows or bounded areas.
 * Windows and planes live on the heap, being about 64 KB each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "planes/planes.h"
#include "tables/backdrop.h"
#include "tests/shipped_board.h"
#include "text/renderers.h"

namespace tav0lin {
namespace {

TEST(NoiseScatter, FirstBlockFromSeedZero) {
    std::uint16_t state = 0;
    const NoiseBlock block = nextNoiseBlock(state, 64'000);
    // 0x22DB rotated right by 2 is 0xC8B6; the low byte rotated left gives 0x6D.
    EXPECT_EQ(block.origin, 0xC86D);
    // The low byte 0x6D is 109, and 109 / 4 is 27.
    EXPECT_EQ(block.value, 27);
    EXPECT_EQ(state, 0xC86D);
}

TEST(NoiseScatter, HighByteRotatesByTheDownCounter) {
    // From 0x5D25 the sum is 0x8000, rotated right by 2 to 0x2000; the high byte 0x20 then
    // turns right by step mod 8.
    for (const auto& [step, high] : {std::pair{64'000, 0x20},
                                     {63'999, 0x40},
                                     {63'998, 0x80},
                                     {63'997, 0x01},
                                     {63'993, 0x10}}) {
        std::uint16_t state = 0x5D25;
        const NoiseBlock block = nextNoiseBlock(state, step);
        // 63,999 mod 8 is 7, and turning 0x20 right by 7 equals turning it left by 1, hence 0x40.
        EXPECT_EQ(block.origin >> 8, high) << "step " << step;
        EXPECT_EQ(block.origin & 0xFF, 0);
    }
}

TEST(NoiseScatter, BlocksWrapAroundTheWindow) {
    auto window = std::make_unique<PlaneWindow>();
    window->fill(0);
    placeNoiseBlock(*window, {65'400, 30});
    // The second row starts at 65,400 + 320 = 65,720, which wraps to 184, and the third at 504.
    for (const std::size_t offset :
         {65'400u, 65'401u, 65'402u, 184u, 185u, 186u, 504u, 505u, 506u}) {
        EXPECT_EQ((*window)[offset], 30) << offset;
    }
    EXPECT_EQ(std::count(window->begin(), window->end(), 30), 9);
}

TEST(NoiseScatter, CoversAlmostTheWholeWindowWithDimValues) {
    auto window = std::make_unique<PlaneWindow>();
    window->fill(0xFF);
    scatterNoise(*window, 0x4321);
    const auto untouched = std::count(window->begin(), window->end(), 0xFF);
    // 64,000 blocks of 9 bytes write an offset about 8.8 times on average; random placing would
    // miss about 10 bytes.
    EXPECT_LT(untouched, 100);
    EXPECT_TRUE(std::all_of(window->begin(), window->end(),
                            [](std::uint8_t b) { return b <= 63 || b == 0xFF; }));
}

TEST(Backdrop, SameSeedSamePictureOtherSeedOtherGrain) {
    auto first = std::make_unique<PlaneWindow>();
    auto again = std::make_unique<PlaneWindow>();
    auto other = std::make_unique<PlaneWindow>();
    again->fill(99);  // the build clears the window, so earlier content does not matter
    buildBackdrop(*first, 7, testing_tools::shippedBoard().logo.text());
    buildBackdrop(*again, 7, testing_tools::shippedBoard().logo.text());
    buildBackdrop(*other, 8, testing_tools::shippedBoard().logo.text());
    EXPECT_EQ(*first, *again);
    EXPECT_NE(*first, *other);
}

TEST(Backdrop, LogoIsBlendedIntoTheNoiseByTheSecondSmoothing) {
    auto backdrop = std::make_unique<PlaneWindow>();
    buildBackdrop(*backdrop, 0, testing_tools::shippedBoard().logo.text());
    // Where the logo was drawn, its 238/239 blocks have been averaged with their neighbours;
    // away from it only the noise remains.
    int bright = 0;
    for (int y = 4; y < 28; ++y) {
        for (int x = 4; x < 166; ++x) {
            // The noise cannot exceed 63 and averaging cannot raise it, so a byte above 100 has
            // logo in it.
            bright += (*backdrop)[pixelOffset(x, y)] > 100;
        }
    }
    EXPECT_GT(bright, 500);
    // Rows 28 to 39 are left out, as the in-place smoothing can carry some of the logo's
    // brightness downward.
    for (int y = 40; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            ASSERT_LE((*backdrop)[pixelOffset(x, y)], 63) << x << ", " << y;
        }
    }
}

TEST(Backdrop, LogoCornerCopiesOnlyRows0To31Columns0To175ForSevenLetters) {
    auto backdrop = std::make_unique<PlaneWindow>();
    buildBackdrop(*backdrop, 3, testing_tools::shippedBoard().logo.text());
    auto overlay = std::make_unique<Plane>();
    overlay->fill(0);
    const int columns = testing_tools::shippedBoard().logoCornerColumns;
    // Seven letters need 7 * 23 + 15 = 176 columns.
    EXPECT_EQ(columns, 176);
    copyLogoCorner(*overlay, *backdrop, columns);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool inCorner = y < kLogoCornerRows && x < columns;
            ASSERT_EQ((*overlay)[pixelOffset(x, y)], inCorner ? (*backdrop)[pixelOffset(x, y)] : 0)
                << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace tav0lin
