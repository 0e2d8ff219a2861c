/*
 * Builds a grainy noise picture with the logo blended in, and copies the logo's corner into an
 * overlay. buildBackdrop drives the rest: scatterNoise keeps one 16-bit state that nextNoiseBlock
 * advances, and hands each resulting block to placeNoiseBlock. The seed is the sole source of
 * variation in the noise, so equal seeds scatter equal blocks.
 */
#include "tables/backdrop.h"

#include <algorithm>

#include "tables/smoothing.h"
#include "text/renderers.h"

namespace tav0lin {

namespace {

constexpr int kNoiseBlocks = 64'000;
constexpr std::uint16_t kNoiseIncrement = 0x22DB;

constexpr std::uint16_t rotateRight16(std::uint16_t value, unsigned count) {
    return static_cast<std::uint16_t>((value >> count) | (value << (16 - count)));
}

constexpr std::uint8_t rotateLeft8(std::uint8_t value, unsigned count) {
    return static_cast<std::uint8_t>((value << count) | (value >> ((8 - count) & 7)));
}

// A count of 0 gives the value back, as both shifts are then 0.
constexpr std::uint8_t rotateRight8(std::uint8_t value, unsigned count) {
    return static_cast<std::uint8_t>((value >> count) | (value << ((8 - count) & 7)));
}

}  // namespace

NoiseBlock nextNoiseBlock(std::uint16_t& state, int step) {
    state = rotateRight16(static_cast<std::uint16_t>(state + kNoiseIncrement), 2);
    const auto low = rotateLeft8(static_cast<std::uint8_t>(state), 1);
    const auto high =
        rotateRight8(static_cast<std::uint8_t>(state >> 8), static_cast<unsigned>(step) % 8);
    state = static_cast<std::uint16_t>(high << 8 | low);
    // Dividing by 4 keeps the value in 0..63, as 255 / 4 is 63.
    return {state, static_cast<std::uint8_t>(low / 4)};
}

void placeNoiseBlock(PlaneWindow& window, NoiseBlock block) {
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            window[(block.origin + row * kScreenWidth + column) % kWindowBytes] = block.value;
        }
    }
}

void scatterNoise(PlaneWindow& backdrop, std::uint16_t seed) {
    std::uint16_t state = seed;
    // Counting down matters, as the step picks the rotation of the high byte.
    for (int step = kNoiseBlocks; step >= 1; --step) {
        placeNoiseBlock(backdrop, nextNoiseBlock(state, step));
    }
}

void buildBackdrop(PlaneWindow& backdrop, std::uint16_t seed, GlyphText logo) {
    backdrop.fill(0);
    scatterNoise(backdrop, seed);
    smoothWindow(backdrop);
    drawLargeText(backdrop, logo, kLogoOffset, kTextColour);
    // The logo goes through this blur alone, the noise through both.
    smoothWindow(backdrop);
}

void copyLogoCorner(Plane& overlay, const PlaneWindow& backdrop, int columns) {
    for (int y = 0; y < kLogoCornerRows; ++y) {
        const auto rowStart = static_cast<std::ptrdiff_t>(pixelOffset(0, y));
        std::copy_n(backdrop.begin() + rowStart, columns, overlay.begin() + rowStart);
    }
}

}  // namespace tav0lin
