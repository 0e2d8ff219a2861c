#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "door/cells.h"

namespace tav0lin::door {

// Whether a shown 24-bit colour is within `tolerance` of the wanted one in each of red, green and
// blue; never for kNoColour.
bool withinTolerance(std::uint32_t shown, std::uint32_t wanted, int tolerance);

// The colours a true-colour cell shows in its upper and lower half.
std::array<std::uint32_t, 2> trueColourHalves(const Cell& cell);

// A wanted cell of the row being sent, and whether it must be sent at all.
struct RowCell {
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    bool changed = false;
};

// The cheapest cell within tolerance of the wanted halves at `column`, given the colours the
// terminal has set: a half takes the current foreground or background where it is near enough,
// and the half block is turned over (upper or lower) so that it can; a new colour is one that
// serves as many of the next changed cells as it can.
Cell cheapestTrueColourCell(const TerminalState& terminal, CharacterSet characters, int tolerance,
                            std::span<const RowCell> row, std::size_t column);

}  // namespace tav0lin::door
