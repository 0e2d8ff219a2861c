/*
 * Writes the bytes that bring a terminal from its tracked state to what the next cell needs: an
 * SGR sequence for the colours and a cheap cursor move. Both functions compare the request with
 * TerminalState, append only the difference and update the state to match, so the state has to
 * describe what has already gone out. For one cell the move comes before the colours, because a
 * move may redraw cells in the colours still set.
 */
#include "door/pictures/cell_output.h"

#include "door/pictures/byte_output.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door {

namespace {

// With unknown attributes nothing can be reused. A kNoColour side fits any setting, as the cell
// does not show it.
bool showsWithoutColourChange(const TerminalState& terminal, const Cell& cell) {
    return terminal.attributesKnown &&
           (cell.foreground == kNoColour || cell.foreground == terminal.foreground) &&
           (cell.background == kNoColour || cell.background == terminal.background);
}

// SGR parameters collected into one "CSI ... m", written only if any is needed.
struct SgrWriter {
    std::vector<std::uint8_t>& out;
    bool started = false;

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

// The selector and its mode go first: 0xFF8000 as a foreground gives 38;2;255;128;0, and palette
// entry 208 gives 38;5;208.
void appendDirectColour(SgrWriter& sgr, int selector, std::uint32_t colour, bool trueColour) {
    sgr.parameter(selector);
    if (trueColour) {
        sgr.parameter(2);
        sgr.parameter(static_cast<int>(colour >> 16));
        sgr.parameter(static_cast<int>(colour >> 8 & 0xFF));
        sgr.parameter(static_cast<int>(colour & 0xFF));
    } else {
        sgr.parameter(5);
        sgr.parameter(static_cast<int>(colour));
    }
}

constexpr int kForegroundSelector = 38;
constexpr int kBackgroundSelector = 48;
constexpr int kSgrReset = 0;
constexpr int kSgrBold = 1;
constexpr int kSgrBlink = 5;
constexpr int kSgrForeground = 30;
constexpr int kSgrBackground = 40;

}  // namespace

void appendColours(std::vector<std::uint8_t>& out, TerminalState& terminal, ColourDepth depth,
                   const Cell& cell) {
    SgrWriter sgr{out};
    const bool foregroundShown = cell.foreground != kNoColour;
    const bool backgroundShown = cell.background != kNoColour;
    if (depth == ColourDepth::kTrueColour || depth == ColourDepth::kXterm256) {
        if (!terminal.attributesKnown) {
            sgr.parameter(kSgrReset);
            // SGR 0 leaves the cursor where it is, so its fields are carried over; the fields not
            // listed go back to their defaults, which drops the old colours.
            terminal = {terminal.cursorKnown, terminal.cursorRow, terminal.cursorColumn, true};
        }
        const bool trueColour = depth == ColourDepth::kTrueColour;
        if (foregroundShown && cell.foreground != terminal.foreground) {
            appendDirectColour(sgr, kForegroundSelector, cell.foreground, trueColour);
            terminal.foreground = cell.foreground;
        }
        if (backgroundShown && cell.background != terminal.background) {
            appendDirectColour(sgr, kBackgroundSelector, cell.background, trueColour);
            terminal.background = cell.background;
        }
        sgr.finish();
        return;
    }
    // Bold and blink are switched off only by a reset, which also forgets both colours: many BBS
    // terminals know no SGR 22 or 25.
    const bool wantBold = foregroundShown && cell.foreground >= kAnsiBrightColours;
    const bool wantBlink = backgroundShown && cell.background >= kAnsiBrightColours;
    // Going from bright 12 to plain 4 needs a reset, while a cell that shows no foreground leaves
    // bold alone. A reset for one attribute clears the other too, and the steps below send again
    // what this cell needs.
    if (!terminal.attributesKnown || (foregroundShown && !wantBold && terminal.bold) ||
        (backgroundShown && !wantBlink && terminal.blink)) {
        sgr.parameter(kSgrReset);
        terminal = {terminal.cursorKnown, terminal.cursorRow, terminal.cursorColumn, true};
    }
    constexpr std::uint32_t kBright = kAnsiBrightColours;
    if (wantBold && !terminal.bold) {
        sgr.parameter(kSgrBold);
        terminal.bold = true;
        // Bold brightens the colour already set, so the record follows it: with 4 set and 12
        // wanted, SGR 1 is sent alone and the comparison below finds 12 in place.
        if (terminal.foreground != kNoColour) {
            terminal.foreground = terminal.foreground % kBright + kBright;
        }
    }
    if (wantBlink && !terminal.blink) {
        sgr.parameter(kSgrBlink);
        terminal.blink = true;
        // Blink does the same for the background, which is how iCE colours reach the bright half.
        if (terminal.background != kNoColour) {
            terminal.background = terminal.background % kBright + kBright;
        }
    }
    if (foregroundShown && cell.foreground != terminal.foreground) {
        // Only the base colour is sent, as bold supplies the brightness: both 4 and 12 give 34.
        sgr.parameter(kSgrForeground + static_cast<int>(cell.foreground % kBright));
        terminal.foreground = cell.foreground;
    }
    if (backgroundShown && cell.background != terminal.background) {
        sgr.parameter(kSgrBackground + static_cast<int>(cell.background % kBright));
        terminal.background = cell.background;
    }
    sgr.finish();
}

// To a cell on the screen: nothing, forward along the row (or over a few unchanged cells that
// need no colour change, when shorter), or CUP.
void moveCursor(std::vector<std::uint8_t>& out, TerminalState& terminal, TextEncoding characters,
                int firstColumn, std::span<const Cell> row, int screenRow, int column) {
    const int screenColumn = firstColumn + column;
    if (terminal.cursorKnown && terminal.cursorRow == screenRow) {
        const int gap = screenColumn - terminal.cursorColumn;
        if (gap == 0) {
            return;
        }
        if (gap > 0) {
            // CSI and the final C take three bytes, and a gap of one needs no number; a gap of 3
            // costs four bytes.
            const int forwardBytes = gap == 1 ? 3 : 3 + decimalDigits(gap);
            // The cursor has to be at or right of firstColumn here, and `row` has to hold what the
            // terminal already shows in the gap.
            const int firstGapCell = terminal.cursorColumn - firstColumn;
            int rewriteBytes = 0;
            for (int i = firstGapCell; i < column && rewriteBytes < forwardBytes; ++i) {
                const Cell& cell = row[static_cast<std::size_t>(i)];
                // A cell that needs other colours counts as a whole forward move, which ends the
                // loop and rules redrawing out. Three blanks cost 3 bytes against 4 and are
                // redrawn; four blanks tie and are skipped over.
                rewriteBytes += showsWithoutColourChange(terminal, cell)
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
            terminal.cursorColumn = screenColumn;
            return;
        }
    }
    // Also reached when the target is left of the cursor. A missing parameter means 1, so the
    // top-left cell takes CSI H, row 4 column 0 takes CSI 5 H, and row 0 column 9 needs CSI 1;10
    // H.
    appendCsi(out);
    if (screenRow > 0 || screenColumn > 0) {
        appendDecimal(out, screenRow + 1);
    }
    if (screenColumn > 0) {
        out.push_back(';');
        appendDecimal(out, screenColumn + 1);
    }
    out.push_back('H');
    terminal.cursorKnown = true;
    terminal.cursorRow = screenRow;
    terminal.cursorColumn = screenColumn;
}

}  // namespace tav0lin::door
