#pragma once

#include <array>
#include <cstdint>

#include "door/cell_choice.h"
#include "door/cells.h"
#include "door/terminal_colours.h"

namespace tav0lin::door {

// The picture's colours in a cell's four quarters: top left, top right, bottom left, bottom right.
using Quarters = std::array<Rgb, 4>;

// The quarters the cell's foreground covers: a half or full block's, a quadrant block's; none for
// a blank, a shade or a letter.
std::uint8_t foregroundQuarters(const Cell& cell);

// The cell that shows `foreground` on the quarters of `mask` and `background` on the rest, in the
// plainest glyph that does.
Cell quarterCell(std::uint8_t mask, std::uint32_t foreground, std::uint32_t background);

// In 24-bit or 256 colours, the cell nearest the four quarters (colourDistance summed over them):
// of the splits a quadrant character can draw (all one colour, upper and lower, left and right,
// the diagonals, one quarter and three), each side in its mean colour, or the nearest of the
// depth's colours to that.
Cell quadrantCell(const CellChoice& choice, const Quarters& quarters);

// The terminal colour a true-colour cell shows in each quarter.
std::array<std::uint32_t, 4> trueColourQuarters(const Cell& cell);

// What the cell shows in each quarter, as the one colour it looks from afar.
std::array<Rgb, 4> renderedQuarters(ColourDepth depth, const Cell& cell);

}  // namespace tav0lin::door
