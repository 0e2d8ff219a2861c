#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "text/glyph_text.h"

namespace tav0lin {

inline constexpr std::uint8_t kTextColour = 239;

// The colour both renderers write; every caller sets it just before drawing.
extern std::uint8_t drawingColour;

// 3x3 blocks per glyph pixel, the centre one index above its eight neighbours.
// No clipping: the caller places the text wholly inside the buffer.
void drawLargeText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset);

// Plain 2x2 blocks per glyph pixel.
void drawSmallText(std::span<std::uint8_t> buffer, GlyphText text, std::size_t offset);

}  // namespace tav0lin
