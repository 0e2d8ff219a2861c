#pragma once

#include <array>
#include <cstdint>

#include "door/pictures/cells.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door {

// The colours of a depth, made once at the start, which the choice of cells looks up every frame.

// Every way a 16-colour cell shows one colour whole: the 16 colours (a space, or a full block
// for a bright one without iCE colours) and each shade of each foreground over each background.
inline constexpr std::size_t kMaxWholeCells =
    kAnsiColourCount + std::size_t{kAnsiColourCount} * kAnsiColourCount * 3;
// The nearest whole cell for any colour, looked up by 5 bits of each component.
inline constexpr int kWholeLevelBits = 5;
inline constexpr int kWholeLevels = 1 << kWholeLevelBits;

// The 16-colour form counts differences of hue and chroma (CIELAB's a and b) this many times a
// difference of lightness: by plain CIE76 the plasma's dark blues are nearest black or grey, and
// come out so.
inline constexpr float kChromaWeight = 1.5F;

struct CellColours {
    ColourDepth depth = ColourDepth::kTrueColour;
    // Nearest foreground and background colours; the same table unless backgrounds are fewer.
    NearestColourTable foregroundTable{};
    NearestColourTable backgroundTable{};
    // 16 colours: the colour a viewer sees of `quarters` of a foreground over a background,
    // [foreground][background][quarters 0..4], in CIELAB.
    std::array<std::array<std::array<Lab, 5>, kAnsiColourCount>, kAnsiColourCount> mixes{};
    std::array<Cell, kMaxWholeCells> wholeCells{};
    std::size_t wholeCellCount = 0;
    std::array<std::uint16_t, std::size_t{kWholeLevels} * kWholeLevels * kWholeLevels>
        nearestWhole{};
};

void startCellColours(CellColours& colours, ColourDepth depth);

// The foreground's share of the cell for a shade glyph, in quarters; 0 for any other.
constexpr int shadeQuarters(Glyph glyph) {
    switch (glyph) {
        case Glyph::kLightShade: return 1;
        case Glyph::kMediumShade: return 2;
        case Glyph::kDarkShade: return 3;
        default: return 0;
    }
}

// The slot of nearestWhole that holds a colour.
constexpr std::size_t wholeSlot(Rgb colour) {
    constexpr int kShift = 8 - kWholeLevelBits;
    return (std::size_t{colour.red} >> kShift) << (2 * kWholeLevelBits) |
           (std::size_t{colour.green} >> kShift) << kWholeLevelBits |
           (std::size_t{colour.blue} >> kShift);
}

// The colour of each half of a 16-colour cell, in CIELAB.
inline std::array<Lab, 2> sixteenColourHalves(const CellColours& colours, const Cell& cell) {
    const auto ansi = [](std::uint32_t colour) { return colour % kAnsiColourCount; };
    const auto solid = [&](std::uint32_t colour) { return colours.mixes[ansi(colour)][0][4]; };
    switch (cell.glyph) {
        case Glyph::kSpace:
        case Glyph::kLetter: return {solid(cell.background), solid(cell.background)};
        case Glyph::kUpperHalf: return {solid(cell.foreground), solid(cell.background)};
        case Glyph::kLowerHalf: return {solid(cell.background), solid(cell.foreground)};
        case Glyph::kFullBlock: return {solid(cell.foreground), solid(cell.foreground)};
        case Glyph::kLightShade:
        case Glyph::kMediumShade:
        case Glyph::kDarkShade: {
            const Lab mixed = colours.mixes[ansi(cell.foreground)][ansi(cell.background)]
                                           [static_cast<std::size_t>(shadeQuarters(cell.glyph))];
            return {mixed, mixed};
        }
    }
    return {};
}

// The colour of a terminal colour of the depth.
Rgb colourOf(ColourDepth depth, std::uint32_t colour);

// What the cell shows in its upper and lower half, each as the one colour it looks from afar
// (its character's coverage of foreground over background). A letter counts as its background.
std::array<Rgb, 2> renderedHalves(ColourDepth depth, const Cell& cell);

}  // namespace tav0lin::door
