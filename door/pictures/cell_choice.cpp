#include "door/pictures/cell_choice.h"

#include <algorithm>
#include <limits>
#include <span>

#include "door/pictures/cell_output.h"

namespace tav0lin::door {
namespace {

constexpr std::array<Glyph, 3> kShades = {Glyph::kLightShade, Glyph::kMediumShade,
                                          Glyph::kDarkShade};

Cell halfBlocks(std::uint32_t upper, std::uint32_t lower) {
    if (upper == lower) {
        return {kNoColour, lower, Glyph::kSpace};
    }
    return {upper, lower, Glyph::kUpperHalf};
}

std::size_t ansi(std::uint32_t colour) {
    return colour % kAnsiColourCount;
}

// The colour of each half of a 16-colour cell, in CIELAB.
std::array<Lab, 2> sixteenColourHalves(const CellChoice& choice, const Cell& cell) {
    const auto& mixes = choice.mixes;
    const auto solid = [&](std::uint32_t colour) { return mixes[ansi(colour)][0][4]; };
    switch (cell.glyph) {
        case Glyph::kSpace:
        case Glyph::kLetter: return {solid(cell.background), solid(cell.background)};
        case Glyph::kUpperHalf: return {solid(cell.foreground), solid(cell.background)};
        case Glyph::kLowerHalf: return {solid(cell.background), solid(cell.foreground)};
        case Glyph::kFullBlock: return {solid(cell.foreground), solid(cell.foreground)};
        case Glyph::kLightShade:
        case Glyph::kMediumShade:
        case Glyph::kDarkShade: {
            const Lab mixed = mixes[ansi(cell.foreground)][ansi(cell.background)]
                                   [static_cast<std::size_t>(shadeQuarters(cell.glyph))];
            return {mixed, mixed};
        }
    }
    return {};
}

std::size_t wholeSlot(Rgb colour) {
    constexpr int kShift = 8 - kWholeLevelBits;
    return (std::size_t{colour.red} >> kShift) << (2 * kWholeLevelBits) |
           (std::size_t{colour.green} >> kShift) << kWholeLevelBits |
           (std::size_t{colour.blue} >> kShift);
}

void buildWholeCells(CellChoice& choice) {
    const bool ice = choice.depth == ColourDepth::kAnsi16Ice;
    const int backgrounds = ice ? kAnsiColourCount : kAnsiBrightColours;
    std::size_t count = 0;
    for (int colour = 0; colour < kAnsiColourCount; ++colour) {
        const auto index = static_cast<std::uint32_t>(colour);
        choice.wholeCells[count++] = colour < backgrounds
                                         ? Cell{kNoColour, index, Glyph::kSpace}
                                         : Cell{index, kNoColour, Glyph::kFullBlock};
    }
    for (int front = 0; front < kAnsiColourCount; ++front) {
        for (int back = 0; back < backgrounds; ++back) {
            if (front == back) {
                continue;
            }
            for (const Glyph shade : kShades) {
                choice.wholeCells[count++] = {static_cast<std::uint32_t>(front),
                                              static_cast<std::uint32_t>(back), shade};
            }
        }
    }
    choice.wholeCellCount = count;

    // Structure of arrays, so that the search over every cell for every slot vectorises.
    std::array<std::array<float, kMaxWholeCells>, 3> lab{};
    for (std::size_t i = 0; i < count; ++i) {
        const Lab colour = sixteenColourHalves(choice, choice.wholeCells[i])[0];
        lab[0][i] = colour.lightness;
        lab[1][i] = colour.a;
        lab[2][i] = colour.b;
    }
    constexpr int kStep = 1 << (8 - kWholeLevelBits);
    for (int red = 0; red < kWholeLevels; ++red) {
        for (int green = 0; green < kWholeLevels; ++green) {
            for (int blue = 0; blue < kWholeLevels; ++blue) {
                const Rgb centre{static_cast<std::uint8_t>(red * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(green * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(blue * kStep + kStep / 2)};
                const Lab want = labOf(centre);
                std::size_t best = 0;
                float bestDistance = std::numeric_limits<float>::max();
                for (std::size_t i = 0; i < count; ++i) {
                    const float l = lab[0][i] - want.lightness;
                    const float a = (lab[1][i] - want.a) * kChromaWeight;
                    const float b = (lab[2][i] - want.b) * kChromaWeight;
                    const float distance = l * l + a * a + b * b;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = i;
                    }
                }
                choice.nearestWhole[wholeSlot(centre)] = static_cast<std::uint16_t>(best);
            }
        }
    }
}

Cell sixteenColourCell(const CellChoice& choice, const WantedHalves& wanted) {
    const Rgb upper = wanted.upper;
    const Rgb lower = wanted.lower;
    Cell best{};
    float bestError = std::numeric_limits<float>::max();
    const auto consider = [&](const Cell& cell) {
        const float error = sixteenColourError(choice, cell, wanted);
        if (error < bestError) {
            bestError = error;
            best = cell;
        }
    };
    // Half blocks: without bright backgrounds, whichever half needs a bright colour goes in the
    // foreground, upper half block or lower.
    const auto upperText = static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, upper));
    const auto lowerText = static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, lower));
    const auto upperBack = static_cast<std::uint32_t>(nearestColour(choice.backgroundTable, upper));
    const auto lowerBack = static_cast<std::uint32_t>(nearestColour(choice.backgroundTable, lower));
    consider(halfBlocks(upperText, lowerBack));
    if (lowerText != upperBack) {
        consider({lowerText, upperBack, Glyph::kLowerHalf});
    }
    // Whole cells: the nearest to either half and to their mean.
    const Rgb mean{static_cast<std::uint8_t>((upper.red + lower.red + 1) / 2),
                   static_cast<std::uint8_t>((upper.green + lower.green + 1) / 2),
                   static_cast<std::uint8_t>((upper.blue + lower.blue + 1) / 2)};
    for (const Rgb colour : {mean, upper, lower}) {
        consider(choice.wholeCells[choice.nearestWhole[wholeSlot(colour)]]);
    }
    return best;
}

}  // namespace

int shadeQuarters(Glyph glyph) {
    switch (glyph) {
        case Glyph::kLightShade: return 1;
        case Glyph::kMediumShade: return 2;
        case Glyph::kDarkShade: return 3;
        default: return 0;
    }
}

void startCellChoice(CellChoice& choice, ColourDepth depth) {
    choice.depth = depth;
    switch (depth) {
        case ColourDepth::kTrueColour: break;
        case ColourDepth::kXterm256: {
            std::array<Rgb, kXtermColourCount - kXtermFirstFixedColour> cube{};
            for (std::size_t i = 0; i < cube.size(); ++i) {
                cube[i] = xtermColour(kXtermFirstFixedColour + static_cast<int>(i));
            }
            buildNearestColourTable(choice.foregroundTable, cube, kXtermFirstFixedColour);
            break;
        }
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: {
            const int backgrounds =
                depth == ColourDepth::kAnsi16Ice ? kAnsiColourCount : kAnsiBrightColours;
            buildNearestLabTable(choice.foregroundTable, kAnsiColours, 0, kChromaWeight);
            buildNearestLabTable(
                choice.backgroundTable,
                std::span{kAnsiColours}.first(static_cast<std::size_t>(backgrounds)), 0,
                kChromaWeight);
            for (std::size_t front = 0; front < kAnsiColourCount; ++front) {
                for (std::size_t back = 0; back < kAnsiColourCount; ++back) {
                    for (int quarters = 0; quarters <= 4; ++quarters) {
                        choice.mixes[front][back][static_cast<std::size_t>(quarters)] =
                            labOf(mixColours(kAnsiColours[front], kAnsiColours[back], quarters));
                    }
                }
            }
            buildWholeCells(choice);
            break;
        }
    }
}

WantedHalves wantedHalves(const CellChoice& choice, Rgb upper, Rgb lower) {
    if (choice.depth == ColourDepth::kAnsi16 || choice.depth == ColourDepth::kAnsi16Ice) {
        return {upper, lower, labOf(upper), labOf(lower)};
    }
    return {upper, lower, {}, {}};
}

Cell chooseCell(const CellChoice& choice, const WantedHalves& wanted) {
    const Rgb upper = wanted.upper;
    const Rgb lower = wanted.lower;
    switch (choice.depth) {
        case ColourDepth::kTrueColour:
            return halfBlocks(
                std::uint32_t{upper.red} << 16 | std::uint32_t{upper.green} << 8 | upper.blue,
                std::uint32_t{lower.red} << 16 | std::uint32_t{lower.green} << 8 | lower.blue);
        case ColourDepth::kXterm256:
            return halfBlocks(
                static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, upper)),
                static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, lower)));
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: return sixteenColourCell(choice, wanted);
    }
    return {};
}

float sixteenColourError(const CellChoice& choice, const Cell& cell, const WantedHalves& wanted) {
    const auto halves = sixteenColourHalves(choice, cell);
    return weightedDeltaE(halves[0], wanted.upperLab, kChromaWeight) +
           weightedDeltaE(halves[1], wanted.lowerLab, kChromaWeight);
}

Cell cheapestSixteenColourCell(const CellChoice& choice, const TerminalState& terminal,
                               TextEncoding characters, const WantedHalves& wanted,
                               const Cell& best, float toleranceDeltaE,
                               std::vector<std::uint8_t>& scratch) {
    if (!terminal.attributesKnown || terminal.foreground == kNoColour ||
        terminal.background == kNoColour) {
        return best;
    }
    const float limit = sixteenColourError(choice, best, wanted) + toleranceDeltaE;
    const auto bytes = [&](const Cell& cell) {
        scratch.clear();
        TerminalState after = terminal;
        appendColours(scratch, after, choice.depth, cell);
        return scratch.size() + static_cast<std::size_t>(glyphBytes(characters, cell.glyph));
    };
    Cell cheapest = best;
    std::size_t cheapestBytes = bytes(best);
    const auto consider = [&](const Cell& cell) {
        if (sixteenColourError(choice, cell, wanted) > limit) {
            return;
        }
        if (const std::size_t cost = bytes(cell); cost < cheapestBytes) {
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
        for (const Glyph shade : kShades) {
            consider({front, back, shade});
        }
    }
    // One colour kept, the other the nearest for its half.
    const auto upperText =
        static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, wanted.upper));
    const auto lowerText =
        static_cast<std::uint32_t>(nearestColour(choice.foregroundTable, wanted.lower));
    consider({upperText, back, Glyph::kUpperHalf});
    consider({lowerText, back, Glyph::kLowerHalf});
    return cheapest;
}

Rgb colourOf(ColourDepth depth, std::uint32_t colour) {
    switch (depth) {
        case ColourDepth::kTrueColour:
            return {static_cast<std::uint8_t>(colour >> 16),
                    static_cast<std::uint8_t>(colour >> 8 & 0xFF),
                    static_cast<std::uint8_t>(colour & 0xFF)};
        case ColourDepth::kXterm256: return xtermColour(static_cast<int>(colour));
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: return kAnsiColours[ansi(colour)];
    }
    return {};
}

std::array<Rgb, 2> renderedHalves(ColourDepth depth, const Cell& cell) {
    const auto colour = [depth](std::uint32_t value) {
        return value == kNoColour ? Rgb{} : colourOf(depth, value);
    };
    const Rgb front = colour(cell.foreground);
    const Rgb back = colour(cell.background);
    switch (cell.glyph) {
        case Glyph::kSpace:
        case Glyph::kLetter: return {back, back};
        case Glyph::kUpperHalf: return {front, back};
        case Glyph::kLowerHalf: return {back, front};
        case Glyph::kFullBlock: return {front, front};
        case Glyph::kLightShade:
        case Glyph::kMediumShade:
        case Glyph::kDarkShade: {
            const Rgb mixed = mixColours(front, back, shadeQuarters(cell.glyph));
            return {mixed, mixed};
        }
    }
    return {};
}

}  // namespace tav0lin::door
