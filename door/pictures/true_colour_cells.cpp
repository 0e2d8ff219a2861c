#include "door/pictures/true_colour_cells.h"

#include <algorithm>

#include "door/pictures/cell_output.h"

namespace tav0lin::door {

namespace {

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

enum class Half : std::uint8_t { kUpper, kLower, kBoth };

// A new colour for one half of the cell at `column` (or both): the one within tolerance of it
// that also serves the same half of as many of the next changed cells as it can, so that they
// need no colour of their own.
std::uint32_t lastingColour(std::span<const RowCell> row, std::size_t column, Half half,
                            int tolerance) {
    const auto narrow = [&](ColourBox& box, const RowCell& cell) {
        switch (half) {
            case Half::kUpper: return box.narrow(cell.upper, tolerance);
            case Half::kLower: return box.narrow(cell.lower, tolerance);
            case Half::kBoth: {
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
    if (!narrow(box, row[column])) {
        return kNoColour;
    }
    const std::size_t end = std::min(row.size(), column + 1 + kLookAheadCells);
    for (std::size_t next = column + 1; next < end; ++next) {
        if (row[next].changed && !narrow(box, row[next])) {
            break;
        }
    }
    return box.shortestColour();
}

}  // namespace

Cell cheapestTrueColourCell(const TerminalState& terminal, TextEncoding characters, int tolerance,
                            std::span<const RowCell> row, std::size_t column) {
    const std::uint32_t upper = row[column].upper;
    const std::uint32_t lower = row[column].lower;
    const std::uint32_t foreground = terminal.attributesKnown ? terminal.foreground : kNoColour;
    const std::uint32_t background = terminal.attributesKnown ? terminal.background : kNoColour;
    const int blockBytes = glyphBytes(characters, Glyph::kUpperHalf);
    // Bytes of the SGR that sets these colours where they are new, "CSI" and "m" included.
    const auto sgrBytes = [&](std::uint32_t newForeground, std::uint32_t newBackground) {
        int bytes = 0;
        if (newForeground != kNoColour && newForeground != foreground) {
            bytes += trueColourBytes(newForeground);
        }
        if (newBackground != kNoColour && newBackground != background) {
            bytes += trueColourBytes(newBackground);
        }
        return bytes == 0 ? 0 : bytes + 2;
    };
    const auto pick = [&](std::uint32_t current, std::uint32_t want, Half half) {
        return withinTolerance(current, want, tolerance)
                   ? current
                   : lastingColour(row, column, half, tolerance);
    };

    Cell best{pick(foreground, upper, Half::kUpper), pick(background, lower, Half::kLower),
              Glyph::kUpperHalf};
    int bestBytes = sgrBytes(best.foreground, best.background) + blockBytes;
    const auto consider = [&](const Cell& cell, int glyph) {
        const int bytes = sgrBytes(cell.foreground, cell.background) + glyph;
        if (bytes < bestBytes) {
            best = cell;
            bestBytes = bytes;
        }
    };
    consider({pick(foreground, lower, Half::kLower), pick(background, upper, Half::kUpper),
              Glyph::kLowerHalf},
             blockBytes);
    if (withinTolerance(background, upper, tolerance) &&
        withinTolerance(background, lower, tolerance)) {
        consider({kNoColour, background, Glyph::kSpace}, 1);
    } else if (withinTolerance(foreground, upper, tolerance) &&
               withinTolerance(foreground, lower, tolerance)) {
        consider({foreground, kNoColour, Glyph::kFullBlock}, blockBytes);
    } else if (const std::uint32_t common = lastingColour(row, column, Half::kBoth, tolerance);
               common != kNoColour) {
        consider({kNoColour, common, Glyph::kSpace}, 1);
    }
    return best;
}

}  // namespace tav0lin::door
