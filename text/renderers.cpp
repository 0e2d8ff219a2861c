/*
 * Draws glyph text into a linear buffer of one byte per pixel, kScreenWidth bytes to a row. Both
 * sizes share one loop, which walks the text and the font's bits and calls a block function for
 * each set bit. The metrics and block function must be passed as a matching pair.
 */
#include "text/renderers.h"

#include <cstdint>

#include "planes/planes.h"
#include "text/font.h"

namespace tav0lin {

namespace {

struct TextMetrics {
    std::size_t blockSize;    // screen pixels per glyph pixel, both ways
    std::size_t penAdvance;   // one pixel less than the cell, so neighbours share a column
    std::size_t lineAdvance;  // bytes from one line of text to the next
};

// A glyph's 8 columns of 3 pixels make a 24-pixel cell, and the pen moves 23.
constexpr TextMetrics kLarge{3, kLargePenAdvance, pixelOffset(0, kLargeCellRows)};
constexpr TextMetrics kSmall{2, kSmallPenAdvance, pixelOffset(0, kSmallCellRows)};

void drawLargeBlock(std::span<std::uint8_t> buffer, std::size_t corner, std::uint8_t colour) {
    // Colour 239 gives a rim of 238; colour 0 would wrap round to 255.
    const auto rim = static_cast<std::uint8_t>(colour - 1);
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            buffer[corner + row * kScreenWidth + column] = rim;
        }
    }
    // Must follow the loop, which fills the centre with the rim colour too.
    buffer[corner + kScreenWidth + 1] = colour;
}

void drawSmallBlock(std::span<std::uint8_t> buffer, std::size_t corner, std::uint8_t colour) {
    buffer[corner] = colour;
    buffer[corner + 1] = colour;
    buffer[corner + kScreenWidth] = colour;
    buffer[corner + kScreenWidth + 1] = colour;
}

template <typename DrawBlock>
void drawText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset,
              std::uint8_t colour, const TextMetrics& metrics, DrawBlock drawBlock) {
    // Kept apart from the pen so that a line break returns to the starting column, not the
    // screen's left edge.
    std::size_t lineStart = offset;
    std::size_t pen = offset;
    for (const std::uint8_t byte : text) {
        if (byte == kEndOfText) {
            return;
        }
        if (byte == kLineBreak) {
            lineStart += metrics.lineAdvance;
            pen = lineStart;
            continue;
        }
        if (byte != kSpace) {
            // Needs a byte from 0x61 to 0x89. For example, 0x7B gives glyph 26, whose rows start
            // at kFont[208].
            const std::size_t glyph = static_cast<std::size_t>(byte - kFirstGlyphByte);
            for (std::size_t row = 0; row < kGlyphRows; ++row) {
                const std::uint8_t bits = kFont[glyph * kGlyphRows + row];
                for (std::size_t column = 0; column < 8; ++column) {
                    // Clear bits draw nothing, so the background and the previous glyph's shared
                    // column show through.
                    if (bits & (0x80u >> column)) {
                        drawBlock(buffer,
                                  pen + row * metrics.blockSize * kScreenWidth +
                                      column * metrics.blockSize,
                                  colour);
                    }
                }
            }
        }
        // Spaces advance the pen too, though they draw nothing.
        pen += metrics.penAdvance;
    }
}

}  // namespace

void drawLargeText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset,
                   std::uint8_t colour) {
    drawText(buffer, text, offset, colour, kLarge, drawLargeBlock);
}

void drawSmallText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset,
                   std::uint8_t colour) {
    drawText(buffer, text, offset, colour, kSmall, drawSmallBlock);
}

}  // namespace tav0lin
