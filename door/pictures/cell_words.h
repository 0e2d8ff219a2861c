#pragma once

#include <array>
#include <string_view>

#include "door/pictures/cell_colours.h"
#include "door/pictures/cell_layout.h"
#include "door/pictures/cells.h"

namespace tav0lin::door {

// The words the picture shows, as letters over it: the board's name in the logo's corner, the
// caption in the middle of the caption band, each on a plain band of one colour with a blank
// cell either side, so that they read over any picture and cost nothing while they stay.
inline constexpr std::size_t kMaxWordLetters = 21;
struct WordLine {
    std::array<char, kMaxWordLetters> letters{};
    std::size_t length = 0;
};
struct CellWords {
    WordLine name;
    WordLine caption;
};

// Keeps the printable ASCII of the text, at most kMaxWordLetters of it.
WordLine wordLine(std::string_view text);

// The words laid over the picture: each line's cells in a row of the layout, from `first` on.
struct PlacedLine {
    int row = -1;  // none
    int first = 0;
    int count = 0;
    std::array<Cell, kMaxWordLetters + 2> cells{};
};
struct PlacedWords {
    std::array<PlacedLine, 2> lines{};
};

// Where the lines go and what their cells are, for the layout and its colours: a line longer than
// the picture is wide is cut at its end.
PlacedWords placeWords(const TextLayout& layout, const CellColours& colours,
                       const CellWords& words);

// The word cell at a cell of the layout, or kUnknownCell where the picture shows.
inline const Cell& wordCellAt(const PlacedWords& placed, int row, int column) {
    for (const PlacedLine& line : placed.lines) {
        if (line.row == row && column >= line.first && column < line.first + line.count) {
            return line.cells[static_cast<std::size_t>(column - line.first)];
        }
    }
    return kUnknownCell;
}

}  // namespace tav0lin::door
