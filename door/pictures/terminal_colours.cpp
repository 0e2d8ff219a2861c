/*
 * Converts colours between the forms the picture encoders compare and send: palette entries to
 * 8-bit RGB, RGB to CIELAB, and xterm indices to RGB. The Lab path runs through a table of linear
 * light values, then a matrix to XYZ, then the Lab curve. buildNearestLabTable uses that path for
 * both candidates and box middles, so that later lookups need no Lab arithmetic.
 */
#include "door/pictures/terminal_colours.h"

#include <cmath>

namespace tav0lin::door {

DisplayColours displayColours(const Palette& palette) {
    DisplayColours colours{};
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        colours[index] = {componentTo8Bit(palette[index * 3]),
                          componentTo8Bit(palette[index * 3 + 1]),
                          componentTo8Bit(palette[index * 3 + 2])};
    }
    return colours;
}

namespace {

// Undoes the sRGB transfer curve: 0..255 in, 0..1 out, with a straight segment near black where
// the power curve does not apply.
float linearLightOf(int value) {
    const float v = static_cast<float>(value) / 255.0F;
    return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F);
}

// Constant once made: the 16-colour form converts two colours a cell each frame.
const std::array<float, 256>& linearLightTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = linearLightOf(static_cast<int>(i));
        }
        return values;
    }();
    return table;
}

// The cube root of CIELAB, replaced by a line for very dark values; at 0 it gives 16/116, which
// makes the lightness of black exactly 116 * 16/116 - 16 = 0.
float labCurve(float t) {
    constexpr float kEpsilon = 216.0F / 24389.0F;
    constexpr float kKappa = 24389.0F / 27.0F;
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0F) / 116.0F;
}

}  // namespace

Lab labOf(Rgb colour) {
    const auto& linear = linearLightTable();
    const float red = linear[colour.red];
    const float green = linear[colour.green];
    const float blue = linear[colour.blue];
    // sRGB to XYZ, each row divided by D65's white.
    const float x = labCurve((0.4124F * red + 0.3576F * green + 0.1805F * blue) / 0.95047F);
    const float y = labCurve(0.2126F * red + 0.7152F * green + 0.0722F * blue);
    const float z = labCurve((0.0193F * red + 0.1192F * green + 0.9505F * blue) / 1.08883F);
    return {116.0F * y - 16.0F, 500.0F * (x - y), 200.0F * (y - z)};
}

// quarters must be 0..4. The added 2 rounds to nearest: 255 over 0 at one quarter is (255 + 0 + 2)
// / 4 = 64.
Rgb mixColours(Rgb front, Rgb back, int quarters) {
    const auto mix = [quarters](std::uint8_t f, std::uint8_t b) {
        return static_cast<std::uint8_t>((f * quarters + b * (4 - quarters) + 2) / 4);
    };
    return {mix(front.red, back.red), mix(front.green, back.green), mix(front.blue, back.blue)};
}

// index must be 16..255, as a smaller one would index the cube levels with a negative offset.
// Index 208 has offset 192, so levels 5, 2 and 0: 255, 135, 0. Greys run from 8 at 232 to 238 at
// 255.
Rgb xtermColour(int index) {
    constexpr int kCubeSide = 6;
    constexpr int kCubeColours = kCubeSide * kCubeSide * kCubeSide;
    constexpr std::array<std::uint8_t, kCubeSide> kCubeLevels = {0, 95, 135, 175, 215, 255};
    const int offset = index - kXtermFirstFixedColour;
    if (offset < kCubeColours) {
        return {kCubeLevels[static_cast<std::size_t>(offset / 36)],
                kCubeLevels[static_cast<std::size_t>(offset / 6 % 6)],
                kCubeLevels[static_cast<std::size_t>(offset % 6)]};
    }
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (offset - kCubeColours));
    return {grey, grey, grey};
}

// Takes at most 256 candidates, and firstIndex plus the last position must fit a byte: 240 colours
// from 16 end at 255. Of equally near candidates the first wins.
void buildNearestLabTable(NearestColourTable& table, std::span<const Rgb> candidates,
                          int firstIndex, float chromaWeight) {
    // 256 colours search 240 for each of 262,144 boxes.
    std::array<Lab, kXtermColourCount> labs{};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        labs[i] = labOf(candidates[i]);
    }
    findNearestForEveryBox<kNearestLevelBits, kXtermColourCount>(
        std::span{labs}.first(candidates.size()), chromaWeight, [&](Rgb centre, std::size_t best) {
            // A box's middle falls back into its own slot: level 5 has middle 22, and 22 >> 2 is
            // 5.
            table.index[nearestTableSlot(centre)] =
                static_cast<std::uint8_t>(firstIndex + static_cast<int>(best));
        });
}

}  // namespace tav0lin::door
