#include "door/pictures/cell_choice.h"

#include <algorithm>
#include <array>
#include <limits>

#include "door/pictures/byte_output.h"

namespace tav0lin::door {
namespace {

constexpr std::array<Glyph, 3> kShades = {Glyph::kLightShade, Glyph::kMediumShade,
                                          Glyph::kDarkShade};

constexpr std::uint32_t packed(Rgb colour) {
    return std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue;
}

Cell halfBlocks(std::uint32_t upper, std::uint32_t lower) {
    if (upper == lower) {
        return {kNoColour, lower, Glyph::kSpace};
    }
    return {upper, lower, Glyph::kUpperHalf};
}

// The picture's colours for one cell's upper and lower half, and in CIELAB for 16 and 256
// colours.
struct WantedHalves {
    Rgb upper;
    Rgb lower;
    Lab upperLab;
    Lab lowerLab;
};

// 16 and 256 colours choose in CIELAB.
bool choosesInLab(ColourDepth depth) {
    return depth != ColourDepth::kTrueColour;
}

WantedHalves wantedHalves(const CellColours& colours, const CellSample& sample) {
    if (choosesInLab(colours.depth)) {
        return {sample.upper, sample.lower, labOf(sample.upper), labOf(sample.lower)};
    }
    return {sample.upper, sample.lower, {}, {}};
}

// How far the cell looks from the wanted halves in 16 or 256 colours: the weighted CIE76 of both
// halves, summed.
float labError(const CellColours& colours, const Cell& cell, const WantedHalves& wanted) {
    const auto halves = labHalves(colours, cell);
    return weightedDeltaE(halves[0], wanted.upperLab, kChromaWeight) +
           weightedDeltaE(halves[1], wanted.lowerLab, kChromaWeight);
}

Cell labCell(const CellColours& colours, const WantedHalves& wanted) {
    const Rgb upper = wanted.upper;
    const Rgb lower = wanted.lower;
    Cell best{};
    float bestError = std::numeric_limits<float>::max();
    const auto consider = [&](const Cell& cell) {
        const float error = labError(colours, cell, wanted);
        if (error < bestError) {
            bestError = error;
            best = cell;
        }
    };
    // Half blocks: without bright backgrounds, whichever half needs a bright colour goes in the
    // foreground, upper half block or lower.
    const auto upperText =
        static_cast<std::uint32_t>(nearestColour(colours.foregroundTable, upper));
    const auto lowerText =
        static_cast<std::uint32_t>(nearestColour(colours.foregroundTable, lower));
    const auto upperBack =
        static_cast<std::uint32_t>(nearestColour(colours.backgroundTable, upper));
    const auto lowerBack =
        static_cast<std::uint32_t>(nearestColour(colours.backgroundTable, lower));
    consider(halfBlocks(upperText, lowerBack));
    if (lowerText != upperBack) {
        consider({lowerText, upperBack, Glyph::kLowerHalf});
    }
    // Whole cells: the nearest to either half and to their mean.
    const Rgb mean{static_cast<std::uint8_t>((upper.red + lower.red + 1) / 2),
                   static_cast<std::uint8_t>((upper.green + lower.green + 1) / 2),
                   static_cast<std::uint8_t>((upper.blue + lower.blue + 1) / 2)};
    for (const Rgb colour : {mean, upper, lower}) {
        consider(colours.wholeCells[colours.nearestWhole[wholeSlot(colour)]]);
    }
    return best;
}

// The cell that shows the wanted halves best in the depth's colours.
Cell bestCell(const CellColours& colours, const WantedHalves& wanted) {
    switch (colours.depth) {
        case ColourDepth::kTrueColour:
            return halfBlocks(packed(wanted.upper), packed(wanted.lower));
        case ColourDepth::kXterm256:
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: return labCell(colours, wanted);
    }
    return {};
}

// In 16 or 256 colours, of the cells within `toleranceDeltaE` of `best` (labError), the one
// that takes the fewest bytes to send after what the terminal has set: the colours it has in
// either half block, over each other in a shade, or one of them kept.
Cell cheapestLabCell(const CellColours& colours, const ColourState& terminal,
                     TextEncoding characters, const WantedHalves& wanted, const Cell& best,
                     float toleranceDeltaE) {
    if (!terminal.attributesKnown || terminal.foreground == kNoColour ||
        terminal.background == kNoColour) {
        return best;
    }
    const float limit = labError(colours, best, wanted) + toleranceDeltaE;
    const auto bytes = [&](const Cell& cell) {
        ColourState after = terminal;
        return colourChangeBytes(colours.depth, colourChange(after, colours.depth, cell)) +
               glyphBytes(characters, cell.glyph);
    };
    Cell cheapest = best;
    int cheapestBytes = bytes(best);
    const auto consider = [&](const Cell& cell) {
        if (labError(colours, cell, wanted) > limit) {
            return;
        }
        if (const int cost = bytes(cell); cost < cheapestBytes) {
            cheapest = cell;
            cheapestBytes = cost;
        }
    };
    const std::uint32_t front = terminal.foreground;
    const std::uint32_t back = terminal.background;
    consider({kNoColour, back, Glyph::kSpace});
    consider({front, kNoColour, Glyph::kFullBlock});
    if (front != back) {
        consider({front, back, Glyph::kUpperHalf});
        consider({front, back, Glyph::kLowerHalf});
        // 256 colours shade only over black, as their whole cells do.
        if (colours.depth != ColourDepth::kXterm256 || back == kXtermBlackColour) {
            for (const Glyph shade : kShades) {
                consider({front, back, shade});
            }
        }
    }
    // One colour kept, the other the nearest for its half.
    const auto upperText =
        static_cast<std::uint32_t>(nearestColour(colours.foregroundTable, wanted.upper));
    const auto lowerText =
        static_cast<std::uint32_t>(nearestColour(colours.foregroundTable, wanted.lower));
    consider({upperText, back, Glyph::kUpperHalf});
    consider({lowerText, back, Glyph::kLowerHalf});
    return cheapest;
}

// Whether a shown 24-bit colour is within `tolerance` of the wanted one in each of red, green and
// blue; never for kNoColour.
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

// The colours a true-colour cell shows in its upper and lower half.
std::array<std::uint32_t, 2> trueColourHalves(const Cell& cell) {
    switch (cell.glyph) {
        case Glyph::kUpperHalf: return {cell.foreground, cell.background};
        case Glyph::kLowerHalf: return {cell.background, cell.foreground};
        case Glyph::kFullBlock: return {cell.foreground, cell.foreground};
        default: return {cell.background, cell.background};
    }
}

// A wanted cell of the row being chosen in true colour, and whether it must be sent at all.
struct RowCell {
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    bool changed = false;
};

// The bytes of one 24-bit colour parameter group, ";38;2;R;G;B" or its first form, as the
// true-colour choice weighs them.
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

// The cheapest true-colour cell within tolerance of the wanted halves at `column`, given the
// colours the terminal has set: a half takes the current foreground or background where it is
// near enough, and the half block is turned over (upper or lower) so that it can; a new colour is
// one that serves as many of the next changed cells as it can.
Cell cheapestTrueColourCell(const ColourState& terminal, TextEncoding characters, int tolerance,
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

// Whether the terminal may keep showing `shown` where `cell` is wanted: the same cell, or within
// the form's tolerance of the picture.
bool looksUnchanged(const CellColours& colours, const CellOptions& options, const Cell& cell,
                    const Cell& shown, const WantedHalves& wanted) {
    if (cell == shown) {
        return true;
    }
    if (shown == kUnknownCell || shown.glyph == Glyph::kLetter) {
        return false;
    }
    switch (options.depth) {
        case ColourDepth::kTrueColour: {
            if (options.trueColourTolerance == 0) {
                return false;
            }
            const auto now = trueColourHalves(cell);
            const auto before = trueColourHalves(shown);
            return withinTolerance(before[0], now[0], options.trueColourTolerance) &&
                   withinTolerance(before[1], now[1], options.trueColourTolerance);
        }
        case ColourDepth::kXterm256:
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: {
            if (options.indexedToleranceDeltaE == 0) {
                return false;
            }
            return labError(colours, shown, wanted) <=
                   labError(colours, cell, wanted) +
                       static_cast<float>(options.indexedToleranceDeltaE);
        }
    }
    return false;
}

constexpr int kSgrReset = 0;
constexpr int kSgrBold = 1;
constexpr int kSgrBlink = 5;

}  // namespace

void chooseCells(const CellColours& colours, const CellOptions& options, const PlacedWords& words,
                 int columnCount, std::span<const CellSample> samples, std::span<Cell> shownCells,
                 ColourState& terminal, CellChanges& changes) {
    changes.before = terminal;
    changes.cells.clear();
    const auto columns = static_cast<std::size_t>(columnCount);
    const auto rows = static_cast<int>(samples.size() / std::max<std::size_t>(columns, 1));
    const bool chooseTrueColours =
        options.depth == ColourDepth::kTrueColour && options.trueColourTolerance > 0;
    const bool chooseLabColours = choosesInLab(options.depth) && options.indexedToleranceDeltaE > 0;
    std::array<Cell, kMaxPictureColumns> row{};
    std::array<RowCell, kMaxPictureColumns> wanted{};
    // Which cells of the row carry the words.
    std::array<bool, kMaxPictureColumns> isWord{};
    // The wanted halves of the row, for the choice in CIELAB when a cell is sent.
    std::array<WantedHalves, kMaxPictureColumns> pixels{};
    for (int r = 0; r < rows; ++r) {
        Cell* shown = shownCells.data() + static_cast<std::size_t>(r) * columns;
        const CellSample* sampled = samples.data() + static_cast<std::size_t>(r) * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            pixels[c] = wantedHalves(colours, sampled[c]);
            const Cell& wordCell = wordCellAt(words, r, static_cast<int>(c));
            const bool word = !(wordCell == kUnknownCell);
            isWord[c] = word;
            row[c] = word ? wordCell : bestCell(colours, pixels[c]);
            const auto halves = trueColourHalves(row[c]);
            wanted[c] = {halves[0], halves[1],
                         !(word ? row[c] == shown[c]
                                : looksUnchanged(colours, options, row[c], shown[c], pixels[c]))};
        }
        for (std::size_t c = 0; c < columns; ++c) {
            if (!wanted[c].changed) {
                continue;
            }
            if (chooseTrueColours && !isWord[c]) {
                row[c] = cheapestTrueColourCell(terminal, options.characters,
                                                options.trueColourTolerance,
                                                std::span{wanted}.first(columns), c);
            } else if (chooseLabColours && !isWord[c]) {
                row[c] = cheapestLabCell(colours, terminal, options.characters, pixels[c], row[c],
                                         static_cast<float>(options.indexedToleranceDeltaE));
            }
            const ColourChange change = colourChange(terminal, options.depth, row[c]);
            changes.cells.push_back(
                {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c), change, terminal});
            shown[c] = row[c];
        }
    }
}

ColourChange colourChange(ColourState& terminal, ColourDepth depth, const Cell& cell) {
    ColourChange change;
    const bool foregroundShown = cell.foreground != kNoColour;
    const bool backgroundShown = cell.background != kNoColour;
    if (depth == ColourDepth::kTrueColour || depth == ColourDepth::kXterm256) {
        if (!terminal.attributesKnown) {
            change.reset = true;
            terminal = {true};
        }
    } else {
        // Bold and blink are switched off only by a reset, which also forgets both colours: many
        // BBS terminals know no SGR 22 or 25.
        constexpr std::uint32_t kBright = kAnsiBrightColours;
        const bool wantBold = foregroundShown && cell.foreground >= kBright;
        const bool wantBlink = backgroundShown && cell.background >= kBright;
        if (!terminal.attributesKnown || (foregroundShown && !wantBold && terminal.bold) ||
            (backgroundShown && !wantBlink && terminal.blink)) {
            change.reset = true;
            terminal = {true};
        }
        if (wantBold && !terminal.bold) {
            change.bold = true;
            terminal.bold = true;
            if (terminal.foreground != kNoColour) {
                terminal.foreground = terminal.foreground % kBright + kBright;
            }
        }
        if (wantBlink && !terminal.blink) {
            change.blink = true;
            terminal.blink = true;
            if (terminal.background != kNoColour) {
                terminal.background = terminal.background % kBright + kBright;
            }
        }
    }
    if (foregroundShown && cell.foreground != terminal.foreground) {
        change.foreground = cell.foreground;
        terminal.foreground = cell.foreground;
    }
    if (backgroundShown && cell.background != terminal.background) {
        change.background = cell.background;
        terminal.background = cell.background;
    }
    return change;
}

int colourChangeBytes(ColourDepth depth, const ColourChange& change) {
    int parameters = 0;
    int digits = 0;
    const auto add = [&](int value) {
        ++parameters;
        digits += decimalDigits(value);
    };
    if (change.reset) {
        add(kSgrReset);
    }
    if (change.bold) {
        add(kSgrBold);
    }
    if (change.blink) {
        add(kSgrBlink);
    }
    for (const std::uint32_t colour : {change.foreground, change.background}) {
        if (colour == kNoColour) {
            continue;
        }
        switch (depth) {
            case ColourDepth::kTrueColour:
                // 38;2;R;G;B or 48;2;R;G;B
                add(38);
                add(2);
                add(static_cast<int>(colour >> 16));
                add(static_cast<int>(colour >> 8 & 0xFF));
                add(static_cast<int>(colour & 0xFF));
                break;
            case ColourDepth::kXterm256:
                add(38);
                add(5);
                add(static_cast<int>(colour));
                break;
            case ColourDepth::kAnsi16Ice:
            case ColourDepth::kAnsi16: add(30); break;  // 30..37 or 40..47: two digits
        }
    }
    // "CSI", the parameters with a separator between each two, "m".
    return parameters == 0 ? 0 : 2 + digits + (parameters - 1) + 1;
}

}  // namespace tav0lin::door
