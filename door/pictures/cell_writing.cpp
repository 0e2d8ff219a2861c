/*
 * Turns a finished list of cell changes into terminal bytes. For each sent cell writeCells moves
 * the cursor, applies the colour change worked out for it and writes its glyph. Colour decisions
 * arrive ready in the changes, so nothing here compares colours except to see whether cells in a
 * gap can be redrawn. The cursor state belongs to the caller and carries over from one call to the
 * next.
 */
#include "door/pictures/cell_writing.h"

#include <array>

#include "door/pictures/byte_output.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door {
namespace {

// Letters and spaces return early; a letter must not reach the tables, which hold only the space
// and the six block glyphs.
void appendGlyph(std::vector<std::uint8_t>& out, TextEncoding characters, const Cell& cell) {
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
    // The block characters used here share their first two UTF-8 bytes, so only the last is looked
    // up: U+2591 is E2 96 91.
    out.push_back(0xE2);
    out.push_back(0x96);
    out.push_back(kUtf8Last[index]);
}

// False while the attributes are unknown, as a glyph could then come out in any colour. A side the
// cell does not show cannot rule it out.
bool showsWithoutColourChange(const ColourState& terminal, const Cell& cell) {
    return terminal.attributesKnown &&
           (cell.foreground == kNoColour || cell.foreground == terminal.foreground) &&
           (cell.background == kNoColour || cell.background == terminal.background);
}

// SGR parameters collected into one "CSI ... m", written only if any is needed.
struct SgrWriter {
    std::vector<std::uint8_t>& out;
    bool started = false;

    // The first parameter opens the sequence and later ones add a separator, so callers need not
    // know which comes first.
    void parameter(int value) {
        if (started) {
            out.push_back(';');
        } else {
            appendCsi(out);
            started = true;
        }
        appendDecimal(out, value);
    }
    void finish() {
        if (started) {
            out.push_back('m');
        }
    }
};

constexpr int kForegroundSelector = 38;
constexpr int kBackgroundSelector = 48;
constexpr int kSgrReset = 0;
constexpr int kSgrBold = 1;
constexpr int kSgrBlink = 5;
constexpr int kSgrForeground = 30;
constexpr int kSgrBackground = 40;

// The depth has to be the one the colour was chosen for, as the same number is 0xRRGGBB, a
// 256-colour index or one of 16 depending on it.
void appendColour(SgrWriter& sgr, ColourDepth depth, std::uint32_t colour, bool background) {
    switch (depth) {
        case ColourDepth::kTrueColour:
            sgr.parameter(background ? kBackgroundSelector : kForegroundSelector);
            sgr.parameter(2);
            sgr.parameter(static_cast<int>(colour >> 16));
            sgr.parameter(static_cast<int>(colour >> 8 & 0xFF));
            sgr.parameter(static_cast<int>(colour & 0xFF));
            break;
        case ColourDepth::kXterm256:
            sgr.parameter(background ? kBackgroundSelector : kForegroundSelector);
            sgr.parameter(5);
            sgr.parameter(static_cast<int>(colour));
            break;
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16:
            // The bright half is folded onto the base colours, 12 giving 34; the brightness comes
            // from the change's bold or blink flag.
            sgr.parameter((background ? kSgrBackground : kSgrForeground) +
                          static_cast<int>(colour % kAnsiBrightColours));
            break;
    }
}

// To `column` of `row` (cells from screen column `firstColumn` on) at `screenRow`: nothing,
// forward along the row (or over a few unchanged cells that need no colour change, when
// shorter), or CUP.
void moveCursor(std::vector<std::uint8_t>& out, CursorState& cursor, const ColourState& colours,
                TextEncoding characters, int firstColumn, std::span<const Cell> row, int screenRow,
                int column) {
    const int screenColumn = firstColumn + column;
    if (cursor.known && cursor.row == screenRow) {
        const int gap = screenColumn - cursor.column;
        if (gap == 0) {
            return;
        }
        if (gap > 0) {
            // The cost of CSI n C, where a gap of 1 leaves n out: 3 bytes for a gap of 1, 4 for 2
            // to 9, 5 for 10 to 99.
            const int forwardBytes = gap == 1 ? 3 : 3 + decimalDigits(gap);
            const int firstGapCell = cursor.column - firstColumn;
            int rewriteBytes = 0;
            // Stops as soon as redrawing is no cheaper. In UTF-8 one block glyph already costs 3
            // bytes, so a gap of one block is stepped over, while in CP437 it is redrawn for 1
            // byte.
            for (int i = firstGapCell; i < column && rewriteBytes < forwardBytes; ++i) {
                const Cell& cell = row[static_cast<std::size_t>(i)];
                rewriteBytes += showsWithoutColourChange(colours, cell)
                                    ? glyphBytes(characters, cell.glyph)
                                    : forwardBytes;
            }
            if (rewriteBytes < forwardBytes) {
                for (int i = firstGapCell; i < column; ++i) {
                    appendGlyph(out, characters, row[static_cast<std::size_t>(i)]);
                }
            } else {
                appendCsi(out);
                if (gap > 1) {
                    appendDecimal(out, gap);
                }
                out.push_back('C');
            }
            // Either way the cursor ends on the target cell, before its glyph is written.
            cursor.column = screenColumn;
            return;
        }
    }
    // Used for another row, a target to the left or an unknown position. Screen positions count
    // from 1 on the wire and parameters equal to 1 may be left out, but the row is still written
    // when a column follows it.
    appendCsi(out);
    if (screenRow > 0 || screenColumn > 0) {
        appendDecimal(out, screenRow + 1);
    }
    if (screenColumn > 0) {
        out.push_back(';');
        appendDecimal(out, screenColumn + 1);
    }
    out.push_back('H');
    cursor = {true, screenRow, screenColumn};
}

}  // namespace

// A terminal applies the parameters from left to right, so the reset has to lead or it would wipe
// what precedes it. A reset with bold, foreground 12 and background 1 in 16 colours gives CSI
// 0;1;34;41 m; a change with nothing set writes no bytes.
void appendColourChange(std::vector<std::uint8_t>& out, ColourDepth depth,
                        const ColourChange& change) {
    SgrWriter sgr{out};
    if (change.reset) {
        sgr.parameter(kSgrReset);
    }
    if (change.bold) {
        sgr.parameter(kSgrBold);
    }
    if (change.blink) {
        sgr.parameter(kSgrBlink);
    }
    if (change.foreground != kNoColour) {
        appendColour(sgr, depth, change.foreground, false);
    }
    if (change.background != kNoColour) {
        appendColour(sgr, depth, change.background, true);
    }
    sgr.finish();
}

void writeCells(std::vector<std::uint8_t>& out, CursorState& cursor, const CellOptions& options,
                const TextLayout& layout, std::span<const Cell> shown, const CellChanges& changes) {
    const auto columns = static_cast<std::size_t>(layout.columns);
    // Follows the colours the terminal has between sent cells, starting from those in force before
    // the first one.
    ColourState colours = changes.before;
    for (const SentCell& sent : changes.cells) {
        // Sent cells count from the layout's corner; only the cursor move adds the layout's place
        // on the screen.
        const auto row = shown.subspan(sent.row * columns, columns);
        // The move has to precede the colour change: it may redraw gap cells, judged by the
        // colours still set, and they would take on the new cell's colours if these were sent
        // first.
        moveCursor(out, cursor, colours, options.characters, layout.column, row,
                   layout.row + sent.row, sent.column);
        appendColourChange(out, options.depth, sent.colours);
        appendGlyph(out, options.characters, row[sent.column]);
        // Each glyph is one column wide. The layout keeps off the last screen column, so the
        // terminal does not wrap and the count holds.
        ++cursor.column;
        // Taken over whole, since a reset may have dropped a colour that this cell does not show.
        colours = sent.after;
    }
}

}  // namespace tav0lin::door
