#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tav0lin {

// The program's icon is the slashed zero of the board's name, drawn from the intro's font in the
// logo's gold on a transparent square: four tile pixels to a font pixel, so every font pixel
// stays whole at 16, 32 and 48 pixels (two, four and six icon pixels). Row by row the gold runs
// down the palette from its brightest to the logo's own text colour, as light from above; it
// is dark enough for light panels and bright enough for dark ones, so it needs no outline.
inline constexpr int kIconTileSide = 32;
inline constexpr int kIconFontPixelSide = 4;
inline constexpr std::uint8_t kIconTopIndex = 230;  // the brightest gold of the logo's run
inline constexpr std::size_t kIconTilePixels = kIconTileSide * kIconTileSide;

// 0xAARRGGBB pixels, row-major; 0 is a transparent pixel.
using IconTile = std::array<std::uint32_t, kIconTilePixels>;

// A few thousand operations: cheap enough to make as the window opens.
IconTile makeIconTile();

// The tile resampled to side x side pixels by area averaging, colours weighted by alpha: whole
// multiples of the tile keep its fat pixels crisp, smaller sizes blend them, and the glyph's
// edges fade into the transparent background without a dark fringe.
void scaleIcon(const IconTile& tile, int side, std::span<std::uint32_t> pixels);

}  // namespace tav0lin
