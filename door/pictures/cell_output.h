#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "door/pictures/cells.h"

namespace tav0lin::door {

// The bytes that draw cells: characters, SGR colours and cursor moves, each sent only when the
// terminal does not already have it. The vectors are reserved for the worst frame beforehand.

constexpr int decimalDigits(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// Inline, as they go with every cell sent.
inline int glyphBytes(TextEncoding characters, Glyph glyph) {
    return glyph == Glyph::kSpace || glyph == Glyph::kLetter || characters == TextEncoding::kCp437
               ? 1
               : 3;
}

inline void appendGlyph(std::vector<std::uint8_t>& out, TextEncoding characters, const Cell& cell) {
    if (cell.glyph == Glyph::kLetter) {
        out.push_back(static_cast<std::uint8_t>(cell.letter));
        return;
    }
    if (cell.glyph == Glyph::kSpace) {
        out.push_back(' ');
        return;
    }
    // By Glyph: CP437 0xDF, 0xDC, 0xDB, 0xB0, 0xB1, 0xB2; U+2580, U+2584, U+2588, U+2591,
    // U+2592, U+2593.
    static constexpr std::array<std::uint8_t, 7> kCp437 = {' ', 0xDF, 0xDC, 0xDB, 0xB0, 0xB1, 0xB2};
    static constexpr std::array<std::uint8_t, 7> kUtf8Last = {' ',  0x80, 0x84, 0x88,
                                                              0x91, 0x92, 0x93};
    const auto index = static_cast<std::size_t>(cell.glyph);
    if (characters == TextEncoding::kCp437) {
        out.push_back(kCp437[index]);
        return;
    }
    out.push_back(0xE2);
    out.push_back(0x96);
    out.push_back(kUtf8Last[index]);
}

// Sets the colours the cell shows that the terminal does not have yet.
void appendColours(std::vector<std::uint8_t>& out, TerminalState& terminal, ColourDepth depth,
                   const Cell& cell);

// To `column` of `row` (cells from screen column `firstColumn` on) at `screenRow`: nothing,
// forward along the row (or over a few unchanged cells that need no colour change, when
// shorter), or CUP.
void moveCursor(std::vector<std::uint8_t>& out, TerminalState& terminal, TextEncoding characters,
                int firstColumn, std::span<const Cell> row, int screenRow, int column);

}  // namespace tav0lin::door
