#pragma once

#include <cstddef>
#include <cstdint>

#include "planes/planes.h"
#include "text/glyph_text.h"

namespace tav0lin {

inline constexpr int kLogoCornerRows = 32;
// Where the logo's first character cell starts.
inline constexpr int kLogoLeft = 4;
inline constexpr int kLogoTop = 4;
inline constexpr std::size_t kLogoOffset = pixelOffset(kLogoLeft, kLogoTop);

struct NoiseBlock {
    std::uint16_t origin;  // window offset of the block's top-left byte
    std::uint8_t value;    // 0..63
};

// One step of the scatter's generator: advances the 16-bit state for down-counter step
// (64,000 for the first block, 1 for the last) and returns the block it places.
NoiseBlock nextNoiseBlock(std::uint16_t& state, int step);

// Writes value into the 3x3 block at origin; offsets wrap at 65,536.
void placeNoiseBlock(PlaneWindow& window, NoiseBlock block);

// Places 64,000 blocks of 3x3 noise bytes (0..63) at pseudo-random offsets from a 16-bit seed.
void scatterNoise(PlaneWindow& backdrop, std::uint16_t seed);

// Clears the window, scatters the noise, smooths it, draws the logo and smooths again.
void buildBackdrop(PlaneWindow& backdrop, std::uint16_t seed, GlyphText logo);

// Copies rows 0..31, columns 0..columns - 1 of the backdrop into the same place in the overlay.
void copyLogoCorner(Plane& overlay, const PlaneWindow& backdrop, int columns);

}  // namespace tav0lin
