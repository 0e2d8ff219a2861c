#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "door/pictures/cell_colours.h"
#include "door/pictures/cell_sampling.h"
#include "door/pictures/cell_words.h"
#include "door/pictures/cells.h"

namespace tav0lin::door {

// The second step of a frame's trip through the cell encoder: from the cells' samples and what
// the terminal shows, which cells are sent, with which glyph and colours, and the SGR each needs
// after the one before. The bytes themselves are the writing's (cell_writing.h).

// One cell the frame sends, in the order sent.
struct SentCell {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    // Set just before its glyph, and what the terminal has set after it.
    ColourChange colours{};
    ColourState after{};
};

// The frame's changes, as the choice leaves them for the writing: the colours the terminal had at
// the frame's start, and the cells sent.
struct CellChanges {
    ColourState before{};
    std::vector<SentCell> cells;  // reserved for every cell of the layout
};

// Chooses every cell of the layout (columns x rows samples, row by row), skipping those the
// terminal may keep showing, and leaves the ones to send in `changes`: in true colour and 256
// colours a half block in the nearest colours, in 16 colours whichever of the half blocks and
// shades is nearest in CIELAB (hue and chroma weighted); within the form's tolerance, the cell
// that takes the fewest bytes after what the terminal has set. The words' cells are sent as
// placed.
// `shown` is what the terminal shows in each cell, row by row (kUnknownCell where that is not
// known), and `terminal` the colours it has set: the cells sent are written into both.
void chooseCells(const CellColours& colours, const CellOptions& options, const PlacedWords& words,
                 int columns, std::span<const CellSample> samples, std::span<Cell> shown,
                 ColourState& terminal, CellChanges& changes);

// The SGR that gives the terminal the cell's colours from `terminal`, which it advances: only
// what the terminal does not have yet.
ColourChange colourChange(ColourState& terminal, ColourDepth depth, const Cell& cell);
// The bytes the writing spells that change in: "CSI", its parameters and "m", or none.
int colourChangeBytes(ColourDepth depth, const ColourChange& change);

}  // namespace tav0lin::door
