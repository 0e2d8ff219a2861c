#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "door/cells.h"

namespace tav0lin::door {

// The bytes that draw cells: characters, SGR colours and cursor moves, each sent only when the
// terminal does not already have it. The vectors are reserved for the worst frame beforehand.

int decimalDigits(int value);

int glyphBytes(CharacterSet characters, Glyph glyph);
void appendGlyph(std::vector<std::uint8_t>& out, CharacterSet characters, const Cell& cell);

// Sets the colours the cell shows that the terminal does not have yet.
void appendColours(std::vector<std::uint8_t>& out, TerminalState& terminal, ColourDepth depth,
                   const Cell& cell);

// To `column` of `row` (cells from screen column `firstColumn` on) at `screenRow`: nothing,
// forward along the row (or over a few unchanged cells that need no colour change, when
// shorter), or CUP.
void moveCursor(std::vector<std::uint8_t>& out, TerminalState& terminal, CharacterSet characters,
                int firstColumn, std::span<const Cell> row, int screenRow, int column);

}  // namespace tav0lin::door
