#pragma once

#include <array>
#include <cstdint>

#include "door/pictures/cells.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door {

// The colours of a depth, made once at the start, which the choice of cells looks up every frame.

// Every way a cell shows one colour whole: in 16 colours the 16 (a space, or a full block for a
// bright one without iCE colours) and each shade of each foreground over each background; in 256
// colours each colour, and each shade of each over black.
inline constexpr std::size_t kMaxWholeCells = std::size_t{kXtermColourCount} * 4 - 3;
// The nearest whole cell for any colour, looked up by 5 bits of each component.
inline constexpr int kWholeLevelBits = 5;
inline constexpr int kWholeLevels = 1 << kWholeLevelBits;

// 16 and 256 colours count differences of hue and chroma (CIELAB's a and b) this many times a
// difference of lightness: by plain CIE76 (and by the distance in RGB) the plasma's dark blues
// are nearest black or grey, and come out so.
inline constexpr float kChromaWeight = 1.5F;

// The cube's black, which 256 colours shade their colours over.
inline constexpr std::uint32_t kXtermBlackColour = kXtermFirstFixedColour;

struct CellColours {
    ColourDepth depth = ColourDepth::kTrueColour;
    AnsiPalette palette{};
    bool started = false;
    // The colour each terminal index shows, and in CIELAB (16 and 256 colours).
    std::array<Rgb, kXtermColourCount> rgb{};
    std::array<Lab, kXtermColourCount> lab{};
    // Nearest foreground and background colours; the same table unless backgrounds are fewer.
    NearestColourTable foregroundTable{};
    NearestColourTable backgroundTable{};
    // 16 colours: the colour a viewer sees of `quarters` of a foreground over a background,
    // [foreground][background][quarters 0..4], in CIELAB.
    std::array<std::array<std::array<Lab, 5>, kAnsiColourCount>, kAnsiColourCount> mixes{};
    // 256 colours: each colour's three shades over the cube's black, in CIELAB.
    std::array<std::array<Lab, 3>, kXtermColourCount> shadesOverBlack{};
    std::array<Cell, kMaxWholeCells> wholeCells{};
    std::size_t wholeCellCount = 0;
    std::array<std::uint16_t, std::size_t{kWholeLevels} * kWholeLevels * kWholeLevels>
        nearestWhole{};
};

// 256 colours leave the first 16 out unless the terminal said what they are: every terminal
// sets those to its own taste. Colours already made for the same depth and palette are kept.
void startCellColours(CellColours& colours, ColourDepth depth, const AnsiPalette& palette = {});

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

// The colour of each half of a 16- or 256-colour cell, in CIELAB.
inline std::array<Lab, 2> labHalves(const CellColours& colours, const Cell& cell) {
    const auto solid = [&](std::uint32_t colour) { return colours.lab[colour & 0xFF]; };
    switch (cell.glyph) {
        case Glyph::kSpace:
        case Glyph::kLetter: return {solid(cell.background), solid(cell.background)};
        case Glyph::kUpperHalf: return {solid(cell.foreground), solid(cell.background)};
        case Glyph::kLowerHalf: return {solid(cell.background), solid(cell.foreground)};
        case Glyph::kFullBlock: return {solid(cell.foreground), solid(cell.foreground)};
        case Glyph::kLightShade:
        case Glyph::kMediumShade:
        case Glyph::kDarkShade: {
            const auto quarters = shadeQuarters(cell.glyph);
            if (colours.depth != ColourDepth::kXterm256) {
                const Lab mixed = colours.mixes[cell.foreground % kAnsiColourCount]
                                               [cell.background % kAnsiColourCount]
                                               [static_cast<std::size_t>(quarters)];
                return {mixed, mixed};
            }
            // 256 colours shade only over black, and the choice weighs several shades a cell:
            // looked up, not converted each time.
            if (cell.background == kXtermBlackColour) {
                const Lab mixed = colours.shadesOverBlack[cell.foreground & 0xFF]
                                                         [static_cast<std::size_t>(quarters - 1)];
                return {mixed, mixed};
            }
            const Lab mixed = labOf(mixColours(colours.rgb[cell.foreground & 0xFF],
                                               colours.rgb[cell.background & 0xFF], quarters));
            return {mixed, mixed};
        }
    }
    return {};
}

// The colour a terminal colour shows.
Rgb colourOf(const CellColours& colours, std::uint32_t colour);

// What the cell shows in its upper and lower half, each as the one colour it looks from afar
// (its character's coverage of foreground over background). A letter counts as its background.
std::array<Rgb, 2> renderedHalves(const CellColours& colours, const Cell& cell);

}  // namespace tav0lin::door
