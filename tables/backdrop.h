#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/planes.h"

namespace tav0lin {

inline constexpr std::size_t kLogoOffset = 1'284;  // x 4, y 4
inline constexpr int kLogoCornerRows = 32;
inline constexpr int kLogoCornerColumns = 176;

// Places 64,000 blocks of 3x3 noise bytes (0..63) at pseudo-random offsets from a 16-bit seed.
void scatterNoise(PlaneWindow& backdrop, std::uint16_t seed);

// Clears the window, scatters the noise, smooths it, draws the logo and smooths again.
void buildBackdrop(PlaneWindow& backdrop, std::uint16_t seed);

// Copies rows 0..31, columns 0..175 of the backdrop into the same place in the overlay.
void copyLogoCorner(Plane& overlay, const PlaneWindow& backdrop);

}  // namespace tav0lin
