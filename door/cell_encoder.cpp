/*
 * Turns a frame of palette indices into the terminal bytes that change the picture already on
 * screen into the new one, two picture pixels to a character cell. startCellEncoder must run
 * first, as it sets the layout, scaling weights, colour tables and output space that encodeCells
 * uses. Each frame is averaged down by area, matched to colours the terminal has, and compared
 * with the cells last sent, so that only changed cells cost bytes. The encoder also tracks the
 * terminal's cursor and colours, so its output has to reach the terminal whole and in order. Where
 * that fails, forgetScreen makes the next frame a full repaint.
 */
#include "door/cell_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "door/byte_output.h"

namespace tav0lin::door {
namespace {

// A cell the terminal cannot be showing: a space with no background.
constexpr Cell kUnknownCell{kNoColour, kNoColour, Glyph::Space};

// Cursor move, colours and glyph of one cell, at the most: "\x1B[160;320H",
// "\x1B[0;1;5;38;2;255;255;255;48;2;255;255;255m" and three UTF-8 bytes.
constexpr std::size_t kWorstCellBytes = 10 + 44 + 3;
constexpr std::size_t kWorstFrameTailBytes = 16;

// Works in units where a source pixel is outputPixels wide and an output pixel sourcePixels wide,
// so every overlap is a whole number. For 5 source and 2 output pixels, the first output pixel
// spans 0 to 5 and gets weights 2, 2, 1 from sources 0 to 2; the second gets 1, 2, 2 from sources
// 2 to 4. The weights of one output pixel add up to sourcePixels.
void buildAxisWeights(AxisWeights& weights, int sourcePixels, int outputPixels) {
    int tap = 0;
    for (int i = 0; i < outputPixels; ++i) {
        const int low = i * sourcePixels;
        const int high = (i + 1) * sourcePixels;
        const int first = low / outputPixels;
        // The upper edge is exclusive. With 4 source and 2 output pixels, the first one ends at 4,
        // and 3 / 2 gives source 1, where 4 / 2 would add source 2 with no weight.
        const int last = (high - 1) / outputPixels;
        weights.firstSource[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(first);
        weights.firstTap[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(tap);
        for (int source = first; source <= last; ++source) {
            const int covered =
                std::min(high, (source + 1) * outputPixels) - std::max(low, source * outputPixels);
            weights.weight[static_cast<std::size_t>(tap++)] = static_cast<std::uint16_t>(covered);
        }
    }
    // A closing entry, so that the taps of pixel i run from firstTap[i] up to firstTap[i + 1] for
    // the last pixel too.
    weights.firstTap[static_cast<std::size_t>(outputPixels)] = static_cast<std::uint16_t>(tap);
}

// Every frame row summed over each picture column's share of it.
void sumRows(CellEncoder& encoder, const Plane& frame) {
    // The horizontal half of the scaling is done once per frame row and kept, since a frame row
    // that straddles two picture rows is used by both. The sums stay undivided, so nothing is
    // rounded until averagePixel.
    const AxisWeights& weights = encoder.columnWeights;
    const auto columns = static_cast<std::size_t>(encoder.layout.columns);
    for (int y = 0; y < kScreenHeight; ++y) {
        const std::uint8_t* row = frame.data() + pixelOffset(0, y);
        auto* sums = encoder.rowSums.data() + static_cast<std::size_t>(y) * columns;
        for (std::size_t column = 0; column < columns; ++column) {
            std::uint32_t red = 0;
            std::uint32_t green = 0;
            std::uint32_t blue = 0;
            const std::uint8_t* source = row + weights.firstSource[column];
            for (int tap = weights.firstTap[column]; tap < weights.firstTap[column + 1];
                 ++tap, ++source) {
                const std::uint32_t weight = weights.weight[static_cast<std::size_t>(tap)];
                // Palette indices cannot be averaged, so each is turned into its colour first.
                const Rgb colour = encoder.colours[*source];
                red += weight * colour.red;
                green += weight * colour.green;
                blue += weight * colour.blue;
            }
            sums[column] = {red, green, blue};
        }
    }
}

// The average colour of one half-block pixel of the picture.
Rgb averagePixel(const CellEncoder& encoder, int pixelRow, std::size_t column) {
    // Column weights add up to kScreenWidth and row weights to kScreenHeight, so their product is
    // the total weight behind one picture pixel, whatever the layout.
    constexpr std::uint32_t kWholeWeight = std::uint32_t{kScreenWidth} * kScreenHeight;
    const AxisWeights& weights = encoder.rowWeights;
    const auto row = static_cast<std::size_t>(pixelRow);
    const auto columns = static_cast<std::size_t>(encoder.layout.columns);
    // Starting at half the divisor makes the division below round to nearest. A full 255 still
    // gives 255, as the added half is cut off.
    std::array<std::uint32_t, 3> sum{kWholeWeight / 2, kWholeWeight / 2, kWholeWeight / 2};
    std::size_t y = weights.firstSource[row];
    for (int tap = weights.firstTap[row]; tap < weights.firstTap[row + 1]; ++tap, ++y) {
        const std::uint32_t weight = weights.weight[static_cast<std::size_t>(tap)];
        const auto& rowSum = encoder.rowSums[y * columns + column];
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += weight * rowSum[c];
        }
    }
    return {static_cast<std::uint8_t>(sum[0] / kWholeWeight),
            static_cast<std::uint8_t>(sum[1] / kWholeWeight),
            static_cast<std::uint8_t>(sum[2] / kWholeWeight)};
}

constexpr std::uint32_t packedRgb(Rgb colour) {
    return std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue;
}

// Equal halves need no glyph in the foreground. Leaving the foreground as kNoColour means the
// terminal's current one can stay as it is.
Cell halfBlocks(std::uint32_t upper, std::uint32_t lower) {
    if (upper == lower) {
        return {kNoColour, lower, Glyph::Space};
    }
    return {upper, lower, Glyph::UpperHalf};
}

// Without bright backgrounds, whichever half needs a bright colour goes in the foreground: upper
// half block or lower half block, whichever pair of colours is nearer.
Cell ansi16Cell(const CellEncoder& encoder, Rgb upper, Rgb lower) {
    const int upperText = nearestColour(encoder.foregroundTable, upper);
    const int lowerText = nearestColour(encoder.foregroundTable, lower);
    // When both halves match the same colour, a dark one can be a background behind a space, but a
    // bright one has to be drawn as a full block in the foreground.
    if (upperText == lowerText) {
        const auto colour = static_cast<std::uint32_t>(upperText);
        return upperText < kAnsiBrightColours ? Cell{kNoColour, colour, Glyph::Space}
                                              : Cell{colour, kNoColour, Glyph::FullBlock};
    }
    const int upperBack = nearestColour(encoder.backgroundTable, upper);
    const int lowerBack = nearestColour(encoder.backgroundTable, lower);
    const auto ansi = [](int index) { return kAnsiColours[static_cast<std::size_t>(index)]; };
    // Each way round is priced by how far both halves end up from the colours wanted. If upper is
    // nearest to 9 and lower to 1, an upper half block can show both, while turning it over would
    // force the upper half to a dark background colour.
    const int upperInFront =
        colourDistance(upper, ansi(upperText)) + colourDistance(lower, ansi(lowerBack));
    const int lowerInFront =
        colourDistance(lower, ansi(lowerText)) + colourDistance(upper, ansi(upperBack));
    if (upperInFront <= lowerInFront) {
        return halfBlocks(static_cast<std::uint32_t>(upperText),
                          static_cast<std::uint32_t>(lowerBack));
    }
    // The dark background chosen for the upper half can be the same colour as the lower half's
    // foreground, and then a space shows both.
    if (lowerText == upperBack) {
        return {kNoColour, static_cast<std::uint32_t>(upperBack), Glyph::Space};
    }
    return {static_cast<std::uint32_t>(lowerText), static_cast<std::uint32_t>(upperBack),
            Glyph::LowerHalf};
}

Cell cellFor(const CellEncoder& encoder, Rgb upper, Rgb lower) {
    switch (encoder.options.depth) {
        case ColourDepth::TrueColour: return halfBlocks(packedRgb(upper), packedRgb(lower));
        case ColourDepth::Xterm256:
        case ColourDepth::Ansi16Ice:
            // Both halves use the foreground table, because at these depths a background can be
            // any colour a foreground can. For Ansi16Ice, appendColours gets the bright
            // backgrounds through blink.
            return halfBlocks(
                static_cast<std::uint32_t>(nearestColour(encoder.foregroundTable, upper)),
                static_cast<std::uint32_t>(nearestColour(encoder.foregroundTable, lower)));
        case ColourDepth::Ansi16: return ansi16Cell(encoder, upper, lower);
    }
    return {};
}

// The colours a true-colour cell shows in its upper and lower half.
std::array<std::uint32_t, 2> trueColourHalves(const Cell& cell) {
    switch (cell.glyph) {
        case Glyph::Space: return {cell.background, cell.background};
        case Glyph::UpperHalf: return {cell.foreground, cell.background};
        case Glyph::LowerHalf: return {cell.background, cell.foreground};
        case Glyph::FullBlock: return {cell.foreground, cell.foreground};
    }
    return {};
}

// The comparison is with the cell last sent, not the last one wanted, so small steps cannot add up
// unseen. With a tolerance of 4 and 100 on screen, 104 is left alone, and a later 105 is sent.
bool looksUnchanged(const CellEncoder& encoder, const Cell& cell, const Cell& shown) {
    if (cell == shown) {
        return true;
    }
    const int tolerance = encoder.options.trueColourTolerance;
    // The unknown cell has no real colours, so its halves must not be measured against a
    // tolerance.
    if (encoder.options.depth != ColourDepth::TrueColour || tolerance == 0 ||
        shown == kUnknownCell) {
        return false;
    }
    // Comparing halves instead of glyphs lets an upper half block match a lower half block with
    // its colours swapped.
    const auto now = trueColourHalves(cell);
    const auto before = trueColourHalves(shown);
    for (std::size_t half = 0; half < 2; ++half) {
        for (int shift = 0; shift <= 16; shift += 8) {
            const int difference = static_cast<int>(now[half] >> shift & 0xFF) -
                                   static_cast<int>(before[half] >> shift & 0xFF);
            if (difference > tolerance || difference < -tolerance) {
                return false;
            }
        }
    }
    return true;
}

// A colour of kNoColour means the glyph does not show it, so whatever the terminal has set will
// do.
bool showsWithoutColourChange(const TerminalState& terminal, const Cell& cell) {
    return terminal.attributesKnown &&
           (cell.foreground == kNoColour || cell.foreground == terminal.foreground) &&
           (cell.background == kNoColour || cell.background == terminal.background);
}

int glyphBytes(CharacterSet characters, Glyph glyph) {
    return glyph == Glyph::Space || characters == CharacterSet::Cp437 ? 1 : 3;
}

void appendGlyph(std::vector<std::uint8_t>& out, CharacterSet characters, Glyph glyph) {
    if (glyph == Glyph::Space) {
        out.push_back(' ');
        return;
    }
    // CP437 0xDF, 0xDC, 0xDB; U+2580, U+2584, U+2588.
    static constexpr std::array<std::uint8_t, 4> kCp437 = {' ', 0xDF, 0xDC, 0xDB};
    static constexpr std::array<std::uint8_t, 4> kUtf8Last = {' ', 0x80, 0x84, 0x88};
    // Both tables are indexed by the glyph's value, so their order must follow that of Glyph. In
    // UTF-8 the three blocks share the first two bytes and differ in the last.
    const auto index = static_cast<std::size_t>(glyph);
    if (characters == CharacterSet::Cp437) {
        out.push_back(kCp437[index]);
        return;
    }
    out.push_back(0xE2);
    out.push_back(0x96);
    out.push_back(kUtf8Last[index]);
}

int decimalDigits(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// An unknown or unset colour matches nothing, which makes the caller choose a new one.
bool withinTolerance(std::uint32_t shown, std::uint32_t wanted, int tolerance) {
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

// The bytes of one 24-bit colour parameter group, ";38;2;R;G;B" or its first form.
int trueColourBytes(std::uint32_t colour) {
    return 6 + decimalDigits(static_cast<int>(colour >> 16)) +
           decimalDigits(static_cast<int>(colour >> 8 & 0xFF)) +
           decimalDigits(static_cast<int>(colour & 0xFF));
}

// How far ahead a new true colour looks for the cells it could serve as well.
constexpr std::size_t kLookAheadCells = 16;

// Per component, the range of values that all the colours so far are within tolerance of.
struct ColourBox {
    std::array<int, 3> low{0, 0, 0};
    std::array<int, 3> high{255, 255, 255};

    // Narrows the box to `colour` and returns true, or leaves it and returns false when nothing
    // would be left.
    bool narrow(std::uint32_t colour, int tolerance) {
        // The work is done on a copy, because red may fit where green or blue does not. With a
        // tolerance of 4, a red of 100 gives 96 to 104, and a following 106 cuts that to 102 to
        // 104; a 120 would then be refused.
        ColourBox narrowed = *this;
        for (std::size_t c = 0; c < 3; ++c) {
            const int value = static_cast<int>(colour >> (16 - 8 * c) & 0xFF);
            narrowed.low[c] = std::max(low[c], value - tolerance);
            narrowed.high[c] = std::min(high[c], value + tolerance);
            if (narrowed.low[c] > narrowed.high[c]) {
                return false;
            }
        }
        *this = narrowed;
        return true;
    }

    // The value of each range with the fewest decimal digits, the nearest the middle of those.
    std::uint32_t shortestColour() const {
        std::uint32_t colour = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            // For a range of 96 to 104 the middle is 100, but 99 is a digit shorter and still
            // inside, so 99 is taken. For 7 to 15 the middle is 11 and 9 wins. Trying 9 before 99
            // stops at the shortest length that fits.
            const int middle = (low[c] + high[c] + 1) / 2;
            int best = middle;
            for (const int limit : {9, 99}) {
                if (decimalDigits(best) > decimalDigits(limit) && low[c] <= limit) {
                    best = std::min(middle, limit);
                }
            }
            colour |= static_cast<std::uint32_t>(best) << (16 - 8 * c);
        }
        return colour;
    }
};

// A wanted cell of the row being sent, and whether it must be sent at all.
struct RowCell {
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    bool changed = false;
};

enum class Half : std::uint8_t { Upper, Lower, Both };

// A new colour for one half of the cell at `column` (or both): the one within tolerance of it
// that also serves the same half of as many of the next changed cells as it can, so that they
// need no colour of their own.
std::uint32_t lastingColour(std::span<const RowCell> row, std::size_t column, Half half,
                            int tolerance) {
    const auto narrow = [&](ColourBox& box, const RowCell& cell) {
        switch (half) {
            case Half::Upper: return box.narrow(cell.upper, tolerance);
            case Half::Lower: return box.narrow(cell.lower, tolerance);
            case Half::Both: {
                // The upper half may fit and the lower half not, so the box is replaced only once
                // both have passed.
                ColourBox both = box;
                if (both.narrow(cell.upper, tolerance) && both.narrow(cell.lower, tolerance)) {
                    box = both;
                    return true;
                }
                return false;
            }
        }
        return false;
    };
    ColourBox box;
    // One colour fits a fresh box, so this fails only for Both, when the two halves are too far
    // apart to share a colour.
    if (!narrow(box, row[column])) {
        return kNoColour;
    }
    const std::size_t end = std::min(row.size(), column + 1 + kLookAheadCells);
    for (std::size_t next = column + 1; next < end; ++next) {
        // Unchanged cells are passed over, as nothing is sent for them. The first changed cell
        // that does not fit ends the run, and the box stays as it was before that cell.
        if (row[next].changed && !narrow(box, row[next])) {
            break;
        }
    }
    return box.shortestColour();
}

// The cheapest cell within tolerance of the wanted halves at `column`, given the colours the
// terminal has set: a half takes the current foreground or background where it is near enough,
// and the half block is turned over (upper or lower) so that it can.
Cell cheapestTrueColourCell(const CellEncoder& encoder, std::span<const RowCell> row,
                            std::size_t column) {
    const TerminalState& terminal = encoder.terminal;
    const int tolerance = encoder.options.trueColourTolerance;
    const std::uint32_t upper = row[column].upper;
    const std::uint32_t lower = row[column].lower;
    // Until the attributes are known, the recorded colours may not be what the terminal has, so
    // neither can be reused.
    const std::uint32_t foreground = terminal.attributesKnown ? terminal.foreground : kNoColour;
    const std::uint32_t background = terminal.attributesKnown ? terminal.background : kNoColour;
    const int blockBytes = glyphBytes(encoder.options.characters, Glyph::UpperHalf);
    // Bytes of the SGR that sets these colours where they are new, "CSI" and "m" included.
    const auto sgrBytes = [&](std::uint32_t newForeground, std::uint32_t newBackground) {
        int bytes = 0;
        if (newForeground != kNoColour && newForeground != foreground) {
            bytes += trueColourBytes(newForeground);
        }
        if (newBackground != kNoColour && newBackground != background) {
            bytes += trueColourBytes(newBackground);
        }
        // CSI is two bytes and the final \"m\" one, less the leading semicolon that the first
        // group does not have.
        return bytes == 0 ? 0 : bytes + 2;
    };
    // A colour already set is kept if it is near enough, even when another would be nearer,
    // because keeping it costs no bytes.
    const auto pick = [&](std::uint32_t current, std::uint32_t want, Half half) {
        return withinTolerance(current, want, tolerance)
                   ? current
                   : lastingColour(row, column, half, tolerance);
    };

    // The upper half block can show any pair of halves, so it is the starting choice. The others
    // replace it only when strictly cheaper, so a tie keeps the earlier candidate.
    Cell best{pick(foreground, upper, Half::Upper), pick(background, lower, Half::Lower),
              Glyph::UpperHalf};
    int bestBytes = sgrBytes(best.foreground, best.background) + blockBytes;
    const auto consider = [&](const Cell& cell, int glyph) {
        const int bytes = sgrBytes(cell.foreground, cell.background) + glyph;
        if (bytes < bestBytes) {
            best = cell;
            bestBytes = bytes;
        }
    };
    consider({pick(foreground, lower, Half::Lower), pick(background, upper, Half::Upper),
              Glyph::LowerHalf},
             blockBytes);
    // One colour for both halves is tried from the cheapest source up: the background already set,
    // then the foreground already set, then a new background that both halves can share. A space
    // is one byte in either character set, while a full block takes three in UTF-8.
    if (withinTolerance(background, upper, tolerance) &&
        withinTolerance(background, lower, tolerance)) {
        consider({kNoColour, background, Glyph::Space}, 1);
    } else if (withinTolerance(foreground, upper, tolerance) &&
               withinTolerance(foreground, lower, tolerance)) {
        consider({foreground, kNoColour, Glyph::FullBlock}, blockBytes);
    } else if (const std::uint32_t common = lastingColour(row, column, Half::Both, tolerance);
               common != kNoColour) {
        consider({kNoColour, common, Glyph::Space}, 1);
    }
    return best;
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

// For the foreground selector, 0xFF8000 in true colour gives 38;2;255;128;0. For the background
// selector, palette colour 208 gives 48;5;208.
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

void appendColours(CellEncoder& encoder, const Cell& cell) {
    TerminalState& terminal = encoder.terminal;
    SgrWriter sgr{encoder.output};
    const bool foregroundShown = cell.foreground != kNoColour;
    const bool backgroundShown = cell.background != kNoColour;
    const ColourDepth depth = encoder.options.depth;
    if (depth == ColourDepth::TrueColour || depth == ColourDepth::Xterm256) {
        // The reset has to come before the colours, since it clears them. It does not move the
        // cursor, so the cursor fields are carried over while the rest of the state starts afresh.
        if (!terminal.attributesKnown) {
            sgr.parameter(kSgrReset);
            terminal = {terminal.cursorKnown, terminal.cursorRow, terminal.cursorColumn, true};
        }
        const bool trueColour = depth == ColourDepth::TrueColour;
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
    // A reset is sent only when the cell shows the colour that bold or blink would spoil. A space
    // after bold text, for example, leaves bold on, because it shows no foreground.
    if (!terminal.attributesKnown || (foregroundShown && !wantBold && terminal.bold) ||
        (backgroundShown && !wantBlink && terminal.blink)) {
        sgr.parameter(kSgrReset);
        terminal = {terminal.cursorKnown, terminal.cursorRow, terminal.cursorColumn, true};
    }
    constexpr std::uint32_t kBright = kAnsiBrightColours;
    if (wantBold && !terminal.bold) {
        sgr.parameter(kSgrBold);
        terminal.bold = true;
        // Bold also brightens the foreground already set, so the record follows it. Going from
        // colour 1 to 9 turns the record into 1 % 8 + 8 = 9, the test further down finds nothing
        // to change, and only CSI 1 m is sent.
        if (terminal.foreground != kNoColour) {
            terminal.foreground = terminal.foreground % kBright + kBright;
        }
    }
    if (wantBlink && !terminal.blink) {
        sgr.parameter(kSgrBlink);
        terminal.blink = true;
        if (terminal.background != kNoColour) {
            terminal.background = terminal.background % kBright + kBright;
        }
    }
    if (foregroundShown && cell.foreground != terminal.foreground) {
        sgr.parameter(kSgrForeground + static_cast<int>(cell.foreground % kBright));
        terminal.foreground = cell.foreground;
    }
    // A bright background of 12 becomes blink and then 40 + 12 % 8 = 44. After a reset the
    // recorded colours are gone, so those the cell shows are sent again.
    if (backgroundShown && cell.background != terminal.background) {
        sgr.parameter(kSgrBackground + static_cast<int>(cell.background % kBright));
        terminal.background = cell.background;
    }
    sgr.finish();
}

// To a cell on the screen: nothing, forward along the row (or over a few unchanged cells that
// need no colour change, when shorter), or CUP.
void moveCursor(CellEncoder& encoder, std::span<const Cell> row, int screenRow, int column) {
    TerminalState& terminal = encoder.terminal;
    auto& out = encoder.output;
    const int screenColumn = encoder.layout.column + column;
    if (terminal.cursorKnown && terminal.cursorRow == screenRow) {
        const int gap = screenColumn - terminal.cursorColumn;
        if (gap == 0) {
            return;
        }
        if (gap > 0) {
            // A step of one column is CSI C, three bytes, as one is the default count. Longer
            // steps add their digits, so a gap of 5 takes four bytes.
            const int forwardBytes = gap == 1 ? 3 : 3 + decimalDigits(gap);
            const int firstGapCell = terminal.cursorColumn - encoder.layout.column;
            int rewriteBytes = 0;
            // The cells in the gap are unchanged ones that encodeCells has set to what the
            // terminal shows, so writing them again alters nothing. A gap of 3 spaces costs 3
            // bytes against 4 for the move and is rewritten; 3 half blocks in UTF-8 would cost 9.
            // A cell that needs other colours adds the full price of the move, which rules
            // rewriting out.
            for (int i = firstGapCell; i < column && rewriteBytes < forwardBytes; ++i) {
                const Cell& cell = row[static_cast<std::size_t>(i)];
                rewriteBytes += showsWithoutColourChange(terminal, cell)
                                    ? glyphBytes(encoder.options.characters, cell.glyph)
                                    : forwardBytes;
            }
            if (rewriteBytes < forwardBytes) {
                for (int i = firstGapCell; i < column; ++i) {
                    appendGlyph(out, encoder.options.characters,
                                row[static_cast<std::size_t>(i)].glyph);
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
    // CUP counts from one, and parameters equal to one can be left out: the top left corner is CSI
    // H, and row 4, column 0 is CSI 5 H. A column needs the row written before it, so row 0,
    // column 2 is CSI 1;3H.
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

}  // namespace

TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree) {
    const int rowsAvailable =
        std::min(kMaxPictureRows, geometry.rows - (keepBottomRowFree ? 1 : 0));
    // The last column stays free because terminals differ in where the cursor stands after a
    // character is written there, and the encoder counts on it moving on by one.
    const int columnsAvailable = std::min(kMaxPictureColumns, geometry.columns - 1);
    if (rowsAvailable < 1 || columnsAvailable < 1) {
        return {};
    }
    // A 4:3 picture in cells twice as high as wide needs 8 columns for every 3 rows. If the size
    // limits allow, 25 rows give 66 columns, which are centred from column 7 on an 80-column
    // screen. On a 40-column screen the width is cut to 39 and the rows become (117 + 4) / 8 = 15,
    // rounded to nearest.
    int rows = rowsAvailable;
    int columns = rows * 8 / 3;
    if (columns > columnsAvailable) {
        columns = columnsAvailable;
        // A single column would round to no rows at all, so at least one is kept.
        rows = std::clamp((columns * 3 + 4) / 8, 1, rowsAvailable);
    }
    return {(geometry.columns - columns) / 2, (rowsAvailable - rows) / 2, columns, rows};
}

void startCellEncoder(CellEncoder& encoder, const TerminalGeometry& geometry,
                      const CellOptions& options, const Palette& palette) {
    encoder.options = options;
    encoder.layout = textLayout(geometry, options.keepBottomRowFree);
    encoder.colours = displayColours(palette);
    // The weights depend on the layout worked out above. The picture has two pixel rows per text
    // row, one for each half of a cell.
    buildAxisWeights(encoder.columnWeights, kScreenWidth, encoder.layout.columns);
    buildAxisWeights(encoder.rowWeights, kScreenHeight, 2 * encoder.layout.rows);
    switch (options.depth) {
        case ColourDepth::TrueColour: break;
        case ColourDepth::Xterm256: {
            // The lowest xterm colours are left out because users can change them in their
            // terminal. Passing the first fixed number as the base makes the table give real xterm
            // colour numbers.
            std::array<Rgb, kXtermColourCount - kXtermFirstFixedColour> cube{};
            for (std::size_t i = 0; i < cube.size(); ++i) {
                cube[i] = xtermColour(kXtermFirstFixedColour + static_cast<int>(i));
            }
            buildNearestColourTable(encoder.foregroundTable, cube, kXtermFirstFixedColour);
            break;
        }
        case ColourDepth::Ansi16Ice:
            buildNearestColourTable(encoder.foregroundTable, kAnsiColours, 0);
            break;
        case ColourDepth::Ansi16:
            buildNearestColourTable(encoder.foregroundTable, kAnsiColours, 0);
            // Without bright backgrounds, only the dark colours at the start of the list may be
            // chosen behind a glyph.
            buildNearestColourTable(encoder.backgroundTable,
                                    std::span{kAnsiColours}.first(kAnsiBrightColours), 0);
            break;
    }
    encoder.output.clear();
    // Space for the worst case is set aside here, so that encoding a frame need not grow the
    // buffer.
    encoder.output.reserve(static_cast<std::size_t>(encoder.layout.columns) *
                               static_cast<std::size_t>(encoder.layout.rows) * kWorstCellBytes +
                           kWorstFrameTailBytes);
    forgetScreen(encoder);
}

// The returned bytes lie in the encoder's own buffer and last until the next call. A picture with
// no room, or a frame with no changes, gives an empty span.
std::span<const std::uint8_t> encodeCells(CellEncoder& encoder, const Plane& frame) {
    auto& out = encoder.output;
    out.clear();
    const TextLayout& layout = encoder.layout;
    if (layout.columns == 0) {
        return out;
    }
    sumRows(encoder, frame);
    const auto columns = static_cast<std::size_t>(layout.columns);
    std::array<Cell, kMaxPictureColumns> row{};
    std::array<RowCell, kMaxPictureColumns> wanted{};
    for (int r = 0; r < layout.rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            row[c] = cellFor(encoder, averagePixel(encoder, 2 * r, c),
                             averagePixel(encoder, 2 * r + 1, c));
        }
        Cell* shown = encoder.shown.data() + static_cast<std::size_t>(r) * columns;
        const bool chooseTrueColours = encoder.options.depth == ColourDepth::TrueColour &&
                                       encoder.options.trueColourTolerance > 0;
        // The whole row is compared before any of it is sent, because the colour choice looks
        // ahead at later changed cells.
        for (std::size_t c = 0; c < columns; ++c) {
            const auto halves = trueColourHalves(row[c]);
            wanted[c] = {halves[0], halves[1], !looksUnchanged(encoder, row[c], shown[c])};
            if (!wanted[c].changed) {
                // The skip-ahead may rewrite this cell: with what the terminal shows.
                row[c] = shown[c];
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            if (!wanted[c].changed) {
                continue;
            }
            // The cursor moves before the colours change, since cells rewritten on the way rely on
            // the colours still set from before.
            moveCursor(encoder, std::span{row}.first(columns), layout.row + r, static_cast<int>(c));
            if (chooseTrueColours) {
                row[c] = cheapestTrueColourCell(encoder, std::span{wanted}.first(columns), c);
            }
            appendColours(encoder, row[c]);
            appendGlyph(out, encoder.options.characters, row[c].glyph);
            ++encoder.terminal.cursorColumn;
            // The cell as sent is kept, with any colours chosen within tolerance, so the next
            // frame is compared with what is really on screen.
            shown[c] = row[c];
        }
    }
    return out;
}

// Needed whenever something else has written to the terminal or output was lost. No cell to be
// drawn equals the unknown one, so the next frame sends them all, beginning with an absolute
// cursor move and a colour reset.
void forgetScreen(CellEncoder& encoder) {
    encoder.shown.fill(kUnknownCell);
    encoder.terminal = {};
}

}  // namespace tav0lin::door
