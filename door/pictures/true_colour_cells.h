#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "door/pictures/cells.h"

namespace tav0lin::door {

// Whether a shown 24-bit colour is within `tolerance` of the wanted one in each of red, green and
// blue; never for kNoColour.
inline bool withinTolerance(std::uint32_t shown, std::uint32_t wanted, int tolerance) {
    if (shown == kNoColour) {
        return false;
    }
    for (int shift = 0; shift <= 16; shift += 8) {
        const int difference =
            static_cast<int>(shown >> shift & 0xFF) - static_cast<int>(wanted >> shift & 0xFF);
        if (difference > tolerance || difference < -tolerance) {
            return false;
        }
    }
    return true;
}

// The colours a true-colour cell shows in its upper and lower half.
inline std::array<std::uint32_t, 2> trueColourHalves(const Cell& cell) {
    switch (cell.glyph) {
        case Glyph::kUpperHalf: return {cell.foreground, cell.background};
        case Glyph::kLowerHalf: return {cell.background, cell.foreground};
        case Glyph::kFullBlock: return {cell.foreground, cell.foreground};
        default: return {cell.background, cell.background};
    }
}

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
Cell cheapestTrueColourCell(const TerminalState& terminal, TextEncoding characters, int tolerance,
                            std::span<const RowCell> row, std::size_t column);

}  // namespace tav0lin::door
