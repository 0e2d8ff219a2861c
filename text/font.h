#pragma once

#include <array>
#include <cstdint>

#include "text/glyph_text.h"

namespace tav0lin {

inline constexpr int kGlyphRows = 8;

// 41 glyphs of eight rows, top row first; bit 7 of a row is its leftmost pixel.
using Font = std::array<std::uint8_t, kGlyphCount * kGlyphRows>;

extern const Font kFont;

}  // namespace tav0lin
