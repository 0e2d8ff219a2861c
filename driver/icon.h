#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tav0lin {

// The program's icon is a square of the logo panel as the intro shows it: the "0" of the
// board's name, with the tunnel glowing through, from a fixed frame and seed.
inline constexpr int kIconTileSide = 32;
inline constexpr std::uint16_t kIconSeed = 0;
inline constexpr std::uint32_t kIconFrame = 200;
inline constexpr int kIconTileLeft = 66;
inline constexpr std::size_t kIconTilePixels = kIconTileSide * kIconTileSide;

// 0xAARRGGBB pixels, row-major.
using IconTile = std::array<std::uint32_t, kIconTilePixels>;

IconTile makeIconTile();

// The tile resampled to side x side pixels by area averaging: whole multiples of the tile keep
// its fat pixels crisp, smaller sizes blend them.
void scaleIcon(const IconTile& tile, int side, std::span<std::uint32_t> pixels);

}  // namespace tav0lin
