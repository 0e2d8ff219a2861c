/*
 * Checks text drawing in three layers: readable text turned into the font's own byte codes, the
 * font's 8x8 bitmaps, and the large and small renderers that draw them into a plane. The renderer
 * tests share a fixture that fills a new plane with one background value before each test, and
 * find what was drawn by looking for pixels that differ from it. Expected positions follow from
 * the bitmaps: a set bit becomes a 3x3 block in large text and a 2x2 block in small text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "planes/planes.h"
#include "tests/glyph_texts.h"
#include "text/font.h"
#include "text/glyph_text.h"
#include "text/renderers.h"

namespace tav0lin {
namespace {

using testing_tools::glyphText;

// Copies one glyph's rows, a byte each with the leftmost pixel in the high bit. The font starts at
// kFirstGlyphByte, so a lower byte, such as a line break, would index before its beginning.
std::array<std::uint8_t, kGlyphRows> glyphRows(std::uint8_t byte) {
    std::array<std::uint8_t, kGlyphRows> rows{};
    std::copy_n(kFont.begin() + (byte - kFirstGlyphByte) * kGlyphRows, kGlyphRows, rows.begin());
    return rows;
}

TEST(GlyphText, ReadableTextMapsOntoTheGlyphBytes) {
    constexpr auto logo = glyphText("tav0lin");
    const std::array<std::uint8_t, 8> storedLogo{0x74, 0x61, 0x76, 0x7B, 0x6C, 0x69, 0x6E, 0xFF};
    EXPECT_EQ(logo, storedLogo);

    // The digits 1 to 9 sit at 0x80 plus their value, but 0x80 itself is the closing bracket, so
    // zero has its place at 0x7B. Space and CR keep their ASCII codes, and 0xFF is added to end
    // the text.
    constexpr auto punctuation = glyphText("0:-/()19 \r");
    const std::array<std::uint8_t, 11> stored{0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80,
                                              0x81, 0x89, 0x20, 0x0D, 0xFF};
    EXPECT_EQ(punctuation, stored);
}

TEST(Font, GlyphsThatDifferFromTheirAsciiBytes) {
    // 0x7B is the zero, with its diagonal stroke; 0x7E a slash reaching the cell's right edge.
    EXPECT_EQ(glyphRows(0x7B),
              (std::array<std::uint8_t, 8>{0x78, 0xCC, 0xDC, 0xDC, 0xEC, 0xEC, 0xCC, 0x78}));
    // 0x03 is the two rightmost pixels of the top row and 0x80 the leftmost of the bottom one, so
    // the stroke spans the whole cell.
    EXPECT_EQ(glyphRows(0x7E)[0], 0x03);
    EXPECT_EQ(glyphRows(0x7E)[7], 0x80);
}

TEST(Font, DescendersUseTheBottomRowAndHighDigitsLeaveTheTopEmpty) {
    for (const char letter : {'g', 'j', 'p', 'q', 'y'}) {
        EXPECT_NE(glyphRows(static_cast<std::uint8_t>(letter))[7], 0) << letter;
    }
    for (const char letter : {'a', 'e', 'o', 'x'}) {
        EXPECT_EQ(glyphRows(static_cast<std::uint8_t>(letter))[7], 0) << letter;
    }
    // Bytes 0x85 to 0x89 are the digits 5 to 9.
    for (std::uint8_t digit = 0x85; digit <= 0x89; ++digit) {
        EXPECT_EQ(glyphRows(digit)[0], 0) << "digit " << digit - 0x80;
    }
}

// The bounds of what was drawn, both ends included. They start inside out, so the first pixel
// found sets all four, and `right` stays -1 when there is none.
struct Extent {
    int left = kScreenWidth, right = -1, top = kScreenHeight, bottom = -1;
};

// Counts every pixel that differs from the background, so anything drawn in the background's own
// value goes unseen.
Extent drawnExtent(const Plane& plane, std::uint8_t background) {
    Extent extent;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            if (plane[pixelOffset(x, y)] != background) {
                extent.left = std::min(extent.left, x);
                extent.right = std::max(extent.right, x);
                extent.top = std::min(extent.top, y);
                extent.bottom = std::max(extent.bottom, y);
            }
        }
    }
    return extent;
}

class Renderers : public ::testing::Test {
  protected:
    void SetUp() override { plane_->fill(kBackground); }
    // Not 0, so a pixel wrongly cleared to 0 counts as drawn as well.
    static constexpr std::uint8_t kBackground = 7;
    std::unique_ptr<Plane> plane_ = std::make_unique<Plane>();
};

TEST_F(Renderers, EmptyTextDrawsNothing) {
    constexpr auto empty = glyphText("");
    drawLargeText(*plane_, empty, pixelOffset(4, 4), kTextColour);
    drawSmallText(*plane_, empty, pixelOffset(4, 4), kTextColour);
    EXPECT_EQ(drawnExtent(*plane_, kBackground).right, -1);
}

TEST_F(Renderers, LargeLogoCellsAndDrawnPixels) {
    constexpr auto logo = glyphText("tav0lin");
    drawLargeText(*plane_, logo, pixelOffset(4, 4), kTextColour);
    const Extent extent = drawnExtent(*plane_, kBackground);
    // The t has no set bit in its leftmost column and the n none in its last two.
    EXPECT_EQ(extent.left, 7);
    EXPECT_EQ(extent.right, 162);
    EXPECT_GE(extent.top, 4);
    // Eight rows of three pixels from y 4 end at y 27.
    EXPECT_LE(extent.bottom, 27);

    // Each glyph alone lands at its pen position: 4, 27, 50, ... 23 pixels apart.
    const int starts[] = {4, 27, 50, 73, 96, 119, 142};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        auto single = std::make_unique<Plane>();
        single->fill(kBackground);
        // The renderer reads up to the end mark, so a glyph cut out of the logo needs one of its
        // own.
        const std::array<std::uint8_t, 2> glyph{logo[i], kEndOfText};
        drawLargeText(*single, glyph, pixelOffset(starts[i], 4), kTextColour);
        const Extent alone = drawnExtent(*single, kBackground);
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                if ((*single)[pixelOffset(x, y)] != kBackground) {
                    // Only pixels the single glyph draws are compared, because the rest of the
                    // plane holds the other letters.
                    ASSERT_EQ((*plane_)[pixelOffset(x, y)], (*single)[pixelOffset(x, y)]);
                }
            }
        }
        EXPECT_GE(alone.left, starts[i]);
        // A cell is 8 * 3 = 24 pixels wide but the pen moves 23, so a cell's last column is the
        // first column of the next.
        EXPECT_LE(alone.right, starts[i] + 23);
    }
}

TEST_F(Renderers, LargeBlocksHaveABrighterCentre) {
    // The top row of the zero glyph, 0x78, sets bits 1..4: four blocks from x + 3.
    constexpr auto zero = glyphText("0");
    drawLargeText(*plane_, zero, pixelOffset(10, 20), kTextColour);
    for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) {
            EXPECT_EQ((*plane_)[pixelOffset(13 + dx, 20 + dy)],
                      dx == 1 && dy == 1 ? kTextColour : kTextColour - 1);
        }
    }
    // The pixels on either side of the four blocks, x 13 to 24, belong to clear bits and keep the
    // background.
    EXPECT_EQ((*plane_)[pixelOffset(12, 20)], kBackground);
    EXPECT_EQ((*plane_)[pixelOffset(24, 20)], kTextColour - 1);  // the fourth block, x 22..24
    EXPECT_EQ((*plane_)[pixelOffset(23, 21)], kTextColour);
    EXPECT_EQ((*plane_)[pixelOffset(25, 20)], kBackground);
}

TEST_F(Renderers, EachCallDrawsInItsOwnColour) {
    // Row 3 of '-' is 0x7E: bits 1..6, so a block's corner at x 3, y 9 and its centre at 4, 10.
    struct Case {
        std::uint8_t colour;
        std::uint8_t rim;
    };
    constexpr auto dash = glyphText("-");
    // The rim is the colour less one in a byte, so colour 0 wraps to 255. Colours 0 and 1 also
    // show that a 0 is drawn and not taken as transparent, since each case draws over the one
    // before.
    const Case cases[] = {{kTextColour, kTextColour - 1}, {0, 255}, {1, 0}, {255, 254}};
    for (const auto& [colour, rim] : cases) {
        drawLargeText(*plane_, dash, pixelOffset(0, 0), colour);
        drawSmallText(*plane_, dash, pixelOffset(100, 0), colour);
        EXPECT_EQ((*plane_)[pixelOffset(3, 9)], rim) << int{colour};
        EXPECT_EQ((*plane_)[pixelOffset(4, 10)], colour) << int{colour};
        // The large dash is at x 0 and the small one at x 100, where bit 1 of row 3 is the block x
        // 102..103, y 6..7. Two opposite corners in the plain colour show that small text has no
        // rim.
        EXPECT_EQ((*plane_)[pixelOffset(102, 6)], colour) << int{colour};
        EXPECT_EQ((*plane_)[pixelOffset(103, 7)], colour) << int{colour};
    }
}

TEST_F(Renderers, SmallTextWithASpaceLeavesAGap) {
    constexpr auto text = glyphText("a b");
    drawSmallText(*plane_, text, pixelOffset(20, 30), kTextColour);
    const Extent extent = drawnExtent(*plane_, kBackground);
    EXPECT_GE(extent.left, 20);
    EXPECT_LE(extent.right, 20 + 3 * 15);  // 46 pixels wide in all
    for (int y = 0; y < kScreenHeight; ++y) {
        // Small cells are 16 pixels wide and 15 apart: the a covers x 20 to 35 and the b starts at
        // 50, so x 36 to 49 must stay clear.
        for (int x = 20 + 15 + 1; x < 20 + 30; ++x) {
            EXPECT_EQ((*plane_)[pixelOffset(x, y)], kBackground) << x << ", " << y;
        }
    }
    // Small blocks are 2x2 of the plain colour: the a's second row, 0x38, starts at bit 2.
    for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        EXPECT_EQ((*plane_)[pixelOffset(20 + 4 + dx, 30 + 2 + dy)], kTextColour);
    }
}

TEST_F(Renderers, LineBreakReturnsToTheStartColumn) {
    constexpr auto text = glyphText("-\r-");
    drawSmallText(*plane_, text, pixelOffset(40, 50), kTextColour);
    // Row 3 of '-' is 0x7E: bits 1..6, so x 42..53 at y 56..57, then 16 rows lower.
    for (const int y : {56, 57, 72, 73}) {
        EXPECT_EQ((*plane_)[pixelOffset(42, y)], kTextColour) << y;
        EXPECT_EQ((*plane_)[pixelOffset(53, y)], kTextColour) << y;
        EXPECT_EQ((*plane_)[pixelOffset(54, y)], kBackground) << y;
    }
    // Had the pen not returned to x 40, the second dash would start 15 pixels further on and reach
    // x 68.
    EXPECT_EQ(drawnExtent(*plane_, kBackground).right, 53);
}

TEST_F(Renderers, ClearBitsLeaveExistingContent) {
    // A varied background, because on a plain one a renderer that filled the clear bits with that
    // same value would go unnoticed.
    for (std::size_t o = 0; o < plane_->size(); ++o) {
        (*plane_)[o] = static_cast<std::uint8_t>(o % 200);
    }
    const auto before = std::make_unique<Plane>(*plane_);
    constexpr auto text = glyphText("tav0lin");
    drawLargeText(*plane_, text, pixelOffset(4, 4), kTextColour);
    for (std::size_t o = 0; o < plane_->size(); ++o) {
        const std::uint8_t now = (*plane_)[o];
        // A pixel may change only to the text colour or its rim; any other new value means a clear
        // bit was painted.
        if (now != (*before)[o]) {
            ASSERT_TRUE(now == kTextColour || now == kTextColour - 1) << "offset " << o;
        }
    }
}

}  // namespace
}  // namespace tav0lin
