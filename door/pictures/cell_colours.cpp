#include "door/pictures/cell_colours.h"

#include <limits>
#include <span>

namespace tav0lin::door {
namespace {

constexpr std::array<Glyph, 3> kShades = {Glyph::kLightShade, Glyph::kMediumShade,
                                          Glyph::kDarkShade};

void buildWholeCells(CellColours& colours) {
    const bool ice = colours.depth == ColourDepth::kAnsi16Ice;
    const int backgrounds = ice ? kAnsiColourCount : kAnsiBrightColours;
    std::size_t count = 0;
    for (int colour = 0; colour < kAnsiColourCount; ++colour) {
        const auto index = static_cast<std::uint32_t>(colour);
        colours.wholeCells[count++] = colour < backgrounds
                                          ? Cell{kNoColour, index, Glyph::kSpace}
                                          : Cell{index, kNoColour, Glyph::kFullBlock};
    }
    for (int front = 0; front < kAnsiColourCount; ++front) {
        for (int back = 0; back < backgrounds; ++back) {
            if (front == back) {
                continue;
            }
            for (const Glyph shade : kShades) {
                colours.wholeCells[count++] = {static_cast<std::uint32_t>(front),
                                               static_cast<std::uint32_t>(back), shade};
            }
        }
    }
    colours.wholeCellCount = count;

    // Structure of arrays, so that the search over every cell for every slot vectorises.
    std::array<std::array<float, kMaxWholeCells>, 3> lab{};
    for (std::size_t i = 0; i < count; ++i) {
        const Lab colour = sixteenColourHalves(colours, colours.wholeCells[i])[0];
        lab[0][i] = colour.lightness;
        lab[1][i] = colour.a;
        lab[2][i] = colour.b;
    }
    constexpr int kStep = 1 << (8 - kWholeLevelBits);
    for (int red = 0; red < kWholeLevels; ++red) {
        for (int green = 0; green < kWholeLevels; ++green) {
            for (int blue = 0; blue < kWholeLevels; ++blue) {
                const Rgb centre{static_cast<std::uint8_t>(red * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(green * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(blue * kStep + kStep / 2)};
                const Lab want = labOf(centre);
                std::size_t best = 0;
                float bestDistance = std::numeric_limits<float>::max();
                for (std::size_t i = 0; i < count; ++i) {
                    const float l = lab[0][i] - want.lightness;
                    const float a = (lab[1][i] - want.a) * kChromaWeight;
                    const float b = (lab[2][i] - want.b) * kChromaWeight;
                    const float distance = l * l + a * a + b * b;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = i;
                    }
                }
                colours.nearestWhole[wholeSlot(centre)] = static_cast<std::uint16_t>(best);
            }
        }
    }
}

}  // namespace

void startCellColours(CellColours& colours, ColourDepth depth) {
    colours.depth = depth;
    switch (depth) {
        case ColourDepth::kTrueColour: break;
        case ColourDepth::kXterm256: {
            std::array<Rgb, kXtermColourCount - kXtermFirstFixedColour> cube{};
            for (std::size_t i = 0; i < cube.size(); ++i) {
                cube[i] = xtermColour(kXtermFirstFixedColour + static_cast<int>(i));
            }
            buildNearestColourTable(colours.foregroundTable, cube, kXtermFirstFixedColour);
            break;
        }
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: {
            const int backgrounds =
                depth == ColourDepth::kAnsi16Ice ? kAnsiColourCount : kAnsiBrightColours;
            buildNearestLabTable(colours.foregroundTable, kAnsiColours, 0, kChromaWeight);
            buildNearestLabTable(
                colours.backgroundTable,
                std::span{kAnsiColours}.first(static_cast<std::size_t>(backgrounds)), 0,
                kChromaWeight);
            for (std::size_t front = 0; front < kAnsiColourCount; ++front) {
                for (std::size_t back = 0; back < kAnsiColourCount; ++back) {
                    for (int quarters = 0; quarters <= 4; ++quarters) {
                        colours.mixes[front][back][static_cast<std::size_t>(quarters)] =
                            labOf(mixColours(kAnsiColours[front], kAnsiColours[back], quarters));
                    }
                }
            }
            buildWholeCells(colours);
            break;
        }
    }
}

Rgb colourOf(ColourDepth depth, std::uint32_t colour) {
    switch (depth) {
        case ColourDepth::kTrueColour:
            return {static_cast<std::uint8_t>(colour >> 16),
                    static_cast<std::uint8_t>(colour >> 8 & 0xFF),
                    static_cast<std::uint8_t>(colour & 0xFF)};
        case ColourDepth::kXterm256: return xtermColour(static_cast<int>(colour));
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: return kAnsiColours[colour % kAnsiColourCount];
    }
    return {};
}

std::array<Rgb, 2> renderedHalves(ColourDepth depth, const Cell& cell) {
    const auto colour = [depth](std::uint32_t value) {
        return value == kNoColour ? Rgb{} : colourOf(depth, value);
    };
    const Rgb front = colour(cell.foreground);
    const Rgb back = colour(cell.background);
    switch (cell.glyph) {
        case Glyph::kSpace:
        case Glyph::kLetter: return {back, back};
        case Glyph::kUpperHalf: return {front, back};
        case Glyph::kLowerHalf: return {back, front};
        case Glyph::kFullBlock: return {front, front};
        case Glyph::kLightShade:
        case Glyph::kMediumShade:
        case Glyph::kDarkShade: {
            const Rgb mixed = mixColours(front, back, shadeQuarters(cell.glyph));
            return {mixed, mixed};
        }
    }
    return {};
}

}  // namespace tav0lin::door
