/*
 * Lays the board's name and the caption over the picture as ready-made cells. wordLine first cuts
 * text down to letters that take one byte and one cell each; placeWords then picks the two colours
 * for the terminal's depth and gives each line a row and a run of cells. The result depends on
 * layout and colours, so it has to be worked out again when either changes.
 */
#include "door/pictures/cell_words.h"

#include <algorithm>

#include "frame/captions.h"
#include "planes/planes.h"
#include "tables/backdrop.h"
#include "text/renderers.h"

namespace tav0lin::door {
namespace {

// The picture's rows the words go on: the caption band's middle (115.5 of rows 100..131), and the
// middle of the logo's large letters (15.5), from the logo's left edge.
constexpr double kCaptionMiddleRow = kCaptionBandTop + (kCaptionBandRows - 1) / 2.0;
// Counted from the first row's centre, so an even number of rows has its middle at a half.
constexpr double kLogoMiddleRow = kLogoTop + (kLargeCellRows - 1) / 2.0;

// The words' letters in a warm bright yellow like the captions' brightest, on black.
constexpr Rgb kLetterColour{0xFF, 0xE0, 0x80};
constexpr Rgb kBandColour{0x00, 0x00, 0x00};

// In 16 colours, letters and band are matched against separate tables; in 256 colours one table
// serves both.
std::uint32_t terminalColour(const CellColours& colours, Rgb colour, bool background) {
    switch (colours.depth) {
        case ColourDepth::kTrueColour:
            return std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue;
        case ColourDepth::kXterm256:
            return static_cast<std::uint32_t>(nearestColour(colours.foregroundTable, colour));
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16:
            return static_cast<std::uint32_t>(nearestColour(
                background ? colours.backgroundTable : colours.foregroundTable, colour));
    }
    return 0;
}

// The text row whose pixels hold frame row `pixelRow`.
int textRowOf(const TextLayout& layout, double pixelRow) {
    // The clamp keeps the row inside the layout; it needs at least one row, as its upper bound
    // would otherwise be -1.
    return std::clamp(static_cast<int>(pixelRow * layout.rows / kScreenHeight), 0, layout.rows - 1);
}

// Ten letters from column 28 of 66 fill columns 27 to 38: the letters and a blank at either end. A
// run is at most length + 2 cells, which is the size of PlacedLine's array.
PlacedLine placeLine(const TextLayout& layout, const WordLine& line, int row, int firstColumn,
                     std::uint32_t letterColour, std::uint32_t bandColour) {
    PlacedLine placed;
    // The row stays -1, which matches no row of the layout, so the picture shows through.
    if (line.length == 0) {
        return placed;
    }
    placed.row = row;
    placed.first = std::max(0, firstColumn - 1);
    const int last = std::min(layout.columns - 1, firstColumn + static_cast<int>(line.length));
    for (int column = placed.first; column <= last; ++column) {
        const int at = column - firstColumn;
        // A blank shows no foreground, so it carries kNoColour and never calls for a colour change
        // on that side. Spaces inside the text keep this cell too.
        Cell cell{kNoColour, bandColour, Glyph::kSpace};
        if (at >= 0 && at < static_cast<int>(line.length)) {
            const char letter = line.letters[static_cast<std::size_t>(at)];
            if (letter != ' ') {
                cell = {letterColour, bandColour, Glyph::kLetter, letter};
            }
        }
        placed.cells[static_cast<std::size_t>(placed.count++)] = cell;
    }
    return placed;
}

}  // namespace

WordLine wordLine(std::string_view text) {
    WordLine line;
    for (const char c : text) {
        // Other bytes are dropped, not replaced, so a multi-byte UTF-8 character leaves nothing
        // behind.
        if (c >= ' ' && c <= '~' && line.length < kMaxWordLetters) {
            line.letters[line.length++] = c;
        }
    }
    return line;
}

PlacedWords placeWords(const TextLayout& layout, const CellColours& colours,
                       const CellWords& words) {
    PlacedWords placed;
    // Has to come before textRowOf, which cannot work with zero rows.
    if (layout.columns == 0) {
        return placed;
    }
    const std::uint32_t letterColour = terminalColour(colours, kLetterColour, false);
    const std::uint32_t bandColour = terminalColour(colours, kBandColour, true);
    // The added column leaves room for the blank cell at the logo's left edge.
    const int nameColumn = kLogoLeft * layout.columns / kScreenWidth + 1;
    // wordCellAt searches the lines in order, so the name wins where a small layout puts both on
    // the same cells.
    placed.lines[0] = placeLine(layout, words.name, textRowOf(layout, kLogoMiddleRow), nameColumn,
                                letterColour, bandColour);
    // Negative when the caption is wider than the picture: 21 letters on 15 columns give -3,
    // raised to 1 below, so that a blank and the first 14 letters show.
    const int captionColumn = (layout.columns - static_cast<int>(words.caption.length)) / 2;
    placed.lines[1] = placeLine(layout, words.caption, textRowOf(layout, kCaptionMiddleRow),
                                std::max(1, captionColumn), letterColour, bandColour);
    return placed;
}

}  // namespace tav0lin::door
