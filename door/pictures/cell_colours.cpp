/*
 * Fills the lookup tables for one colour depth and turns cells back into the colours they look
 * like. startCellColours first sets the RGB and CIELAB value of each terminal index; the 16- or
 * 256-colour builder then makes the nearest-colour tables, the shade mixes and the list of whole
 * cells. buildNearestWhole runs last, because labHalves reads those mixes and colours for it.
 * colourOf and renderedHalves read the same struct, so it must have been started for the depth of
 * the cells they are given.
 */
#include "door/pictures/cell_colours.h"

#include <span>

namespace tav0lin::door {
namespace {

constexpr std::array<Glyph, 3> kShades = {Glyph::kLightShade, Glyph::kMediumShade,
                                          Glyph::kDarkShade};

// The nearest of the whole cells for every slot of nearestWhole, by weighted CIE76.
void buildNearestWhole(CellColours& colours) {
    std::array<Lab, kMaxWholeCells> lab{};
    for (std::size_t i = 0; i < colours.wholeCellCount; ++i) {
        // A whole cell looks the same in both halves, so the upper one stands for it.
        lab[i] = labHalves(colours, colours.wholeCells[i])[0];
    }
    // Entries past wholeCellCount hold default values, which would compete as candidates if the
    // span were not cut here.
    findNearestForEveryBox<kWholeLevelBits, kMaxWholeCells>(
        std::span{lab}.first(colours.wholeCellCount), kChromaWeight,
        [&](Rgb centre, std::size_t best) {
            colours.nearestWhole[wholeSlot(centre)] = static_cast<std::uint16_t>(best);
        });
}

void startSixteenColours(CellColours& colours) {
    const bool ice = colours.depth == ColourDepth::kAnsi16Ice;
    const int backgrounds = ice ? kAnsiColourCount : kAnsiBrightColours;
    const std::span<const Rgb> palette = std::span{colours.rgb}.first(kAnsiColourCount);
    buildNearestLabTable(colours.foregroundTable, palette, 0, kChromaWeight);
    // Without iCE colours just the first `backgrounds` indexes can be set behind a glyph, so
    // backgrounds get a table of their own that cannot return one out of reach.
    buildNearestLabTable(colours.backgroundTable,
                         palette.first(static_cast<std::size_t>(backgrounds)), 0, kChromaWeight);
    for (std::size_t front = 0; front < kAnsiColourCount; ++front) {
        for (std::size_t back = 0; back < kAnsiColourCount; ++back) {
            for (int quarters = 0; quarters <= 4; ++quarters) {
                colours.mixes[front][back][static_cast<std::size_t>(quarters)] =
                    labOf(mixColours(palette[front], palette[back], quarters));
            }
        }
    }
    std::size_t count = 0;
    for (int colour = 0; colour < kAnsiColourCount; ++colour) {
        const auto index = static_cast<std::uint32_t>(colour);
        colours.wholeCells[count++] = colour < backgrounds
                                          ? Cell{kNoColour, index, Glyph::kSpace}
                                          : Cell{index, kNoColour, Glyph::kFullBlock};
    }
    for (int front = 0; front < kAnsiColourCount; ++front) {
        for (int back = 0; back < backgrounds; ++back) {
            // A colour shaded over itself gives that colour again, which the list already has as a
            // space or a full block.
            if (front == back) {
                continue;
            }
            for (const Glyph shade : kShades) {
                colours.wholeCells[count++] = {static_cast<std::uint32_t>(front),
                                               static_cast<std::uint32_t>(back), shade};
            }
        }
    }
    // Must be set before buildNearestWhole, which takes its candidates up to this count.
    colours.wholeCellCount = count;
    buildNearestWhole(colours);
}

// The cube and the greys (and the first 16 where the terminal said them), each whole and each
// in the three shades over black: the shades fill the dark end, where the cube has no level
// between 0 and 95, with the hues it lacks there.
void startXterm256(CellColours& colours, bool firstSixteen) {
    const int first = firstSixteen ? 0 : kXtermFirstFixedColour;
    const std::span<const Rgb> candidates =
        std::span{colours.rgb}.subspan(static_cast<std::size_t>(first));
    // Position 0 of the candidates is colour `first`, so that offset is passed along with the
    // span.
    buildNearestLabTable(colours.foregroundTable, candidates, first, kChromaWeight);
    colours.backgroundTable = colours.foregroundTable;
    for (std::size_t colour = 0; colour < colours.rgb.size(); ++colour) {
        for (int quarters = 1; quarters <= 3; ++quarters) {
            colours.shadesOverBlack[colour][static_cast<std::size_t>(quarters - 1)] =
                labOf(mixColours(colours.rgb[colour], colours.rgb[kXtermBlackColour], quarters));
        }
    }
    std::size_t count = 0;
    for (int colour = first; colour < kXtermColourCount; ++colour) {
        colours.wholeCells[count++] = {kNoColour, static_cast<std::uint32_t>(colour),
                                       Glyph::kSpace};
    }
    for (int colour = first; colour < kXtermColourCount; ++colour) {
        // Shades of black over black add nothing, and leaving them out also makes the list fit:
        // with all 256 colours, 256 spaces and 3 x 255 shades come to 1021, exactly
        // kMaxWholeCells.
        if (colours.rgb[static_cast<std::size_t>(colour)] == Rgb{}) {
            continue;
        }
        for (const Glyph shade : kShades) {
            colours.wholeCells[count++] = {static_cast<std::uint32_t>(colour), kXtermBlackColour,
                                           shade};
        }
    }
    colours.wholeCellCount = count;
    buildNearestWhole(colours);
}

}  // namespace

void startCellColours(CellColours& colours, ColourDepth depth, const AnsiPalette& palette) {
    if (colours.started && colours.depth == depth && colours.palette == palette) {
        return;
    }
    colours.started = true;
    colours.depth = depth;
    colours.palette = palette;
    // Has to come before the switch: both builders read rgb, and labHalves reads lab for the solid
    // cells.
    for (int index = 0; index < kXtermColourCount; ++index) {
        const auto at = static_cast<std::size_t>(index);
        colours.rgb[at] = index < kAnsiColourCount ? palette.colours[at] : xtermColour(index);
        colours.lab[at] = labOf(colours.rgb[at]);
    }
    switch (depth) {
        // True colour cells carry their own RGB, so none of the tables below are built for them.
        case ColourDepth::kTrueColour: break;
        case ColourDepth::kXterm256: startXterm256(colours, palette.reported); break;
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: startSixteenColours(colours); break;
    }
}

Rgb colourOf(const CellColours& colours, std::uint32_t colour) {
    // True colour packs the components as 0xRRGGBB: 0x0A141E gives 10, 20, 30.
    if (colours.depth == ColourDepth::kTrueColour) {
        return {static_cast<std::uint8_t>(colour >> 16),
                static_cast<std::uint8_t>(colour >> 8 & 0xFF),
                static_cast<std::uint8_t>(colour & 0xFF)};
    }
    const bool sixteen = colours.depth != ColourDepth::kXterm256;
    // The index is wrapped into the depth's range, so 19 in 16 colours reads colour 3. kNoColour
    // would also come out as some colour, so it has to be sorted out before the call, as
    // renderedHalves does.
    return colours.rgb[sixteen ? colour % kAnsiColourCount : colour & 0xFF];
}

// The RGB counterpart of labHalves, which also works in true colour; a change to how a glyph fills
// its halves has to be made in both.
std::array<Rgb, 2> renderedHalves(const CellColours& colours, const Cell& cell) {
    const auto colour = [&](std::uint32_t value) {
        // A side left unset counts as black.
        return value == kNoColour ? Rgb{} : colourOf(colours, value);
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
