/*
 * Converts between a text cell, a glyph with two colours, and the colours of its four quarters.
 * quadrantCell scores each split in kSplits against the wanted quarters and hands the winner to
 * quarterCell, which picks the glyph; trueColourQuarters and renderedQuarters go the other way,
 * from a cell back to colours. In every mask, bit q stands for entry q of Quarters. Nothing here
 * keeps state between calls.
 */
#include "door/quadrant_cells.h"

#include <limits>

namespace tav0lin::door {
namespace {

// The seven ways to split four quarters in two, by the quarters of one side, and the whole.
constexpr std::array<std::uint8_t, 8> kSplits = {0,
                                                 kUpperQuarters,
                                                 kTopLeft | kBottomLeft,
                                                 kTopLeft | kBottomRight,
                                                 kTopLeft,
                                                 kTopRight,
                                                 kBottomLeft,
                                                 kBottomRight};

std::uint32_t packed(Rgb colour) {
    return std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue;
}

}  // namespace

std::uint8_t foregroundQuarters(const Cell& cell) {
    switch (cell.glyph) {
        case Glyph::UpperHalf: return kUpperQuarters;
        case Glyph::LowerHalf: return kLowerQuarters;
        case Glyph::FullBlock: return kAllQuarters;
        case Glyph::Quadrants: return cell.quadrants;
        default: return 0;
    }
}

Cell quarterCell(std::uint8_t mask, std::uint32_t foreground, std::uint32_t background) {
    if (foreground == background) {
        // With both colours alike the mask makes no visible difference, so even a full mask
        // becomes a space and no foreground is named.
        mask = 0;
    }
    switch (mask) {
        case 0: return {kNoColour, background, Glyph::Space};
        case kAllQuarters: return {foreground, kNoColour, Glyph::FullBlock};
        case kUpperQuarters: return {foreground, background, Glyph::UpperHalf};
        case kLowerQuarters: return {foreground, background, Glyph::LowerHalf};
        default: return {foreground, background, Glyph::Quadrants, 0, mask};
    }
}

Cell quadrantCell(const CellChoice& choice, const Quarters& quarters) {
    Cell best{};
    int bestDistance = std::numeric_limits<int>::max();
    // A mask and its complement divide the cell alike, so 8 of the 16 masks suffice. The whole
    // comes first and only a smaller distance replaces the best, so a tie keeps the plain cell.
    for (const std::uint8_t split : kSplits) {
        // Each side's mean colour, then the depth's colour for it.
        std::array<std::array<int, 4>, 2> sums{};
        for (std::size_t q = 0; q < 4; ++q) {
            auto& sum = sums[(split >> q & 1U) != 0 ? 1 : 0];
            sum[0] += quarters[q].red;
            sum[1] += quarters[q].green;
            sum[2] += quarters[q].blue;
            ++sum[3];
        }
        std::array<std::uint32_t, 2> sides{kNoColour, kNoColour};
        std::array<Rgb, 2> shown{};
        for (std::size_t side = 0; side < 2; ++side) {
            const auto& sum = sums[side];
            // Split 0 leaves side 1 without quarters; skipping it avoids a division by zero, and
            // its kNoColour is never used.
            if (sum[3] == 0) {
                continue;
            }
            const auto mean = [&](std::size_t c) {
                // Half the count is added to round to the nearest: reds 10 and 13 on one side give
                // (23 + 1) / 2 = 12.
                return static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
            };
            const Rgb colour{mean(0), mean(1), mean(2)};
            sides[side] =
                choice.depth == ColourDepth::TrueColour
                    ? packed(colour)
                    : static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, colour));
            // Distance is measured from the colour the depth can show, not from the mean, so the
            // palette's rounding counts in the choice.
            shown[side] = colourOf(choice.depth, sides[side]);
        }
        int distance = 0;
        for (std::size_t q = 0; q < 4; ++q) {
            distance += colourDistance(shown[(split >> q & 1U) != 0 ? 1 : 0], quarters[q]);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = split == 0 ? Cell{kNoColour, sides[0], Glyph::Space}
                              : quarterCell(split, sides[1], sides[0]);
        }
    }
    return best;
}

std::array<std::uint32_t, 4> trueColourQuarters(const Cell& cell) {
    const std::uint8_t mask = foregroundQuarters(cell);
    std::array<std::uint32_t, 4> colours{};
    for (std::size_t q = 0; q < 4; ++q) {
        colours[q] = (mask >> q & 1U) != 0 ? cell.foreground : cell.background;
    }
    return colours;
}

std::array<Rgb, 4> renderedQuarters(ColourDepth depth, const Cell& cell) {
    // The upper half's colour fills quarters 0 and 1, the lower's 2 and 3; a quadrant glyph
    // replaces all four, since its left and right can differ.
    const auto halves = renderedHalves(depth, cell);
    std::array<Rgb, 4> colours{halves[0], halves[0], halves[1], halves[1]};
    if (cell.glyph == Glyph::Quadrants) {
        const Rgb front = colourOf(depth, cell.foreground);
        const Rgb back = colourOf(depth, cell.background);
        for (std::size_t q = 0; q < 4; ++q) {
            colours[q] = (cell.quadrants >> q & 1U) != 0 ? front : back;
        }
    }
    return colours;
}

}  // namespace tav0lin::door
