#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "text/glyph_text.h"

namespace tav0lin {

// Every text in the intro is drawn in this colour.
inline constexpr std::uint8_t kTextColour = 239;

// The pen moves one pixel less than a glyph cell is wide, so neighbouring glyphs share a column.
inline constexpr int kLargePenAdvance = 23;
inline constexpr int kSmallPenAdvance = 15;
inline constexpr int kLargeCellRows = 24;
inline constexpr int kSmallCellRows = 16;

// Width in pixels of one line of text.
constexpr int largeTextWidth(int characters) {
    return kLargePenAdvance * characters + 1;
}
constexpr int smallTextWidth(int characters) {
    return kSmallPenAdvance * characters + 1;
}

// 3x3 blocks per glyph pixel: the centre in colour, its eight neighbours one index below.
// No clipping: the caller places the text wholly inside the buffer.
void drawLargeText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset,
                   std::uint8_t colour);

// Plain 2x2 blocks per glyph pixel in colour.
void drawSmallText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset,
                   std::uint8_t colour);

}  // namespace tav0lin
