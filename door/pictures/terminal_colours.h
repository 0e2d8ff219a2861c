#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "tables/palette.h"

namespace tav0lin::door {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The picture's palette as a VGA display shows it: every 6-bit component through
// componentTo8Bit.
using DisplayColours = std::array<Rgb, kPaletteEntries>;
DisplayColours displayColours(const Palette& palette);

// The CGA colours in ANSI order: 0..7 as SGR 30..37 / 40..47 give them, 8..15 their bright forms.
inline constexpr int kAnsiColourCount = 16;
inline constexpr int kAnsiBrightColours = 8;
inline constexpr std::array<Rgb, kAnsiColourCount> kAnsiColours = {{
    {0x00, 0x00, 0x00},
    {0xAA, 0x00, 0x00},
    {0x00, 0xAA, 0x00},
    {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA},
    {0xAA, 0x00, 0xAA},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0xFF, 0x55, 0x55},
    {0x55, 0xFF, 0x55},
    {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF},
    {0xFF, 0x55, 0xFF},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

// The 16 colours a terminal shows for SGR 30..37 and 40..47 (with bold and blink, 8..15): the
// VGA's unless the terminal said its own.
struct AnsiPalette {
    std::array<Rgb, kAnsiColourCount> colours = kAnsiColours;
    bool reported = false;
    friend bool operator==(const AnsiPalette&, const AnsiPalette&) = default;
};

// xterm's 256-colour indices 16..255: the 6x6x6 cube, then 24 greys. Indices 0..15 are left
// out because every terminal sets those to its own taste.
inline constexpr int kXtermFirstFixedColour = 16;
inline constexpr int kXtermColourCount = 256;
Rgb xtermColour(int index);

// A colour in CIELAB (D65 white), where the distance between two colours is about how far apart
// they look: the 16- and 256-colour forms choose their cells by it, and the fidelity measure
// counts it.
struct Lab {
    float lightness = 0;
    float a = 0;
    float b = 0;
};
Lab labOf(Rgb colour);

// CIE76 colour difference: about 1 is the smallest difference an eye sees side by side.
inline float deltaE(const Lab& x, const Lab& y) {
    const float lightness = x.lightness - y.lightness;
    const float a = x.a - y.a;
    const float b = x.b - y.b;
    return std::sqrt(lightness * lightness + a * a + b * b);
}
// The same with the differences in a and b (hue and chroma) counted `chromaWeight` times; inline,
// as the 16- and 256-colour choices weigh several cells a cell.
inline float weightedDeltaE(const Lab& x, const Lab& y, float chromaWeight) {
    const float lightness = x.lightness - y.lightness;
    const float a = (x.a - y.a) * chromaWeight;
    const float b = (x.b - y.b) * chromaWeight;
    return std::sqrt(lightness * lightness + a * a + b * b);
}

// The colour a viewer sees where `coverage` of the cell is `front` over `back` (a shade
// character, in quarters), mixed as the terminal's pixels are: in the display's own values.
Rgb mixColours(Rgb front, Rgb back, int quarters);

// The nearest of a set of terminal colours for any colour, looked up by 6 bits of each component
// (the colour at the middle of each 4x4x4 box decides).
inline constexpr int kNearestLevelBits = 6;
inline constexpr int kNearestLevels = 1 << kNearestLevelBits;
struct NearestColourTable {
    std::array<std::uint8_t, std::size_t{kNearestLevels} * kNearestLevels * kNearestLevels> index{};
};

// For every box of a grid of 2^kLevelBits levels a component, the nearest of `candidates` (by
// weightedDeltaE) to the colour at the box's middle: store(centre, i) with the box's middle
// colour and the candidate's position. Start-up work, which both nearest-colour tables share.
template <int kLevelBits, std::size_t kMaxCandidates, typename Store>
void findNearestForEveryBox(std::span<const Lab> candidates, float chromaWeight, Store&& store) {
    // Structure of arrays and squared distances, so that the search over every candidate for
    // every box vectorises.
    std::array<std::array<float, kMaxCandidates>, 3> labs{};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        labs[0][i] = candidates[i].lightness;
        labs[1][i] = candidates[i].a;
        labs[2][i] = candidates[i].b;
    }
    constexpr int kLevels = 1 << kLevelBits;
    constexpr int kStep = 1 << (8 - kLevelBits);
    for (int red = 0; red < kLevels; ++red) {
        for (int green = 0; green < kLevels; ++green) {
            for (int blue = 0; blue < kLevels; ++blue) {
                const Rgb centre{static_cast<std::uint8_t>(red * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(green * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(blue * kStep + kStep / 2)};
                const Lab want = labOf(centre);
                std::size_t best = 0;
                float bestDistance = std::numeric_limits<float>::max();
                for (std::size_t i = 0; i < candidates.size(); ++i) {
                    const float l = labs[0][i] - want.lightness;
                    const float a = (labs[1][i] - want.a) * chromaWeight;
                    const float b = (labs[2][i] - want.b) * chromaWeight;
                    const float distance = l * l + a * a + b * b;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = i;
                    }
                }
                store(centre, best);
            }
        }
    }
}

// candidates[i] is the colour of terminal index firstIndex + i; nearest by weightedDeltaE.
void buildNearestLabTable(NearestColourTable& table, std::span<const Rgb> candidates,
                          int firstIndex, float chromaWeight);

constexpr std::size_t nearestTableSlot(Rgb colour) {
    constexpr int kShift = 8 - kNearestLevelBits;
    return (std::size_t{colour.red} >> kShift) << (2 * kNearestLevelBits) |
           (std::size_t{colour.green} >> kShift) << kNearestLevelBits |
           (std::size_t{colour.blue} >> kShift);
}

inline int nearestColour(const NearestColourTable& table, Rgb colour) {
    return table.index[nearestTableSlot(colour)];
}

}  // namespace tav0lin::door
