#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "door/pictures/cells.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door {

// Every way a 16-colour cell shows one colour whole: the 16 colours (a space, or a full block
// for a bright one without iCE colours) and each shade of each foreground over each background.
inline constexpr std::size_t kMaxWholeCells =
    kAnsiColourCount + std::size_t{kAnsiColourCount} * kAnsiColourCount * 3;
// The nearest whole cell for any colour, looked up by 5 bits of each component.
inline constexpr int kWholeLevelBits = 5;
inline constexpr int kWholeLevels = 1 << kWholeLevelBits;

// The 16-colour form counts differences of hue and chroma (CIELAB's a and b) this many times a
// difference of lightness: by plain CIE76 the plasma's dark blues are nearest black or grey, and
// come out so (132 of the 2,309 blue cell halves of every 70th frame of the run); counted so, 918
// show blue, for about 0.4 more CIE76 on the whole.
inline constexpr float kChromaWeight = 1.5F;

// The colours of a depth and what is needed to choose cells in them.
struct CellChoice {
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

void startCellChoice(CellChoice& choice, ColourDepth depth);

// The picture's colours for one cell's upper and lower half, and in CIELAB for 16 colours.
struct WantedHalves {
    Rgb upper;
    Rgb lower;
    Lab upperLab;
    Lab lowerLab;
};
WantedHalves wantedHalves(const CellChoice& choice, Rgb upper, Rgb lower);

// The cell that shows the wanted upper and lower half best in the depth's colours: in true
// colour and 256 colours a half block in the nearest colours; in 16 colours whichever of half
// blocks and shades is nearest in CIELAB, chroma weighted.
Cell chooseCell(const CellChoice& choice, const WantedHalves& wanted);

// How far the cell looks from the wanted halves in 16 colours: the weighted CIE76 of both halves,
// summed.
float sixteenColourError(const CellChoice& choice, const Cell& cell, const WantedHalves& wanted);

// In 16 colours, of the cells within `toleranceDeltaE` of `best` (sixteenColourError), the one
// that takes the fewest bytes to send after what the terminal has set: the colours it has in
// either half block, over each other in a shade, or one of them kept. `scratch` is a reserved
// buffer the bytes are counted in.
Cell cheapestSixteenColourCell(const CellChoice& choice, const TerminalState& terminal,
                               TextEncoding characters, const WantedHalves& wanted,
                               const Cell& best, float toleranceDeltaE,
                               std::vector<std::uint8_t>& scratch);

// The colour of a terminal colour of the depth.
Rgb colourOf(ColourDepth depth, std::uint32_t colour);

// What the cell shows in its upper and lower half, each as the one colour it looks from afar
// (its character's coverage of foreground over background). A letter counts as its background.
std::array<Rgb, 2> renderedHalves(ColourDepth depth, const Cell& cell);

// The foreground's share of the cell for a shade glyph, in quarters; 0 for any other.
int shadeQuarters(Glyph glyph);

}  // namespace tav0lin::door
