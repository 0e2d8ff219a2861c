#include "door/pictures/cell_encoder.h"

#include "door/pictures/cell_output.h"
#include "door/pictures/true_colour_cells.h"

namespace tav0lin::door {
namespace {

// Cursor move, colours and glyph of one cell, at the most: "\x1B[160;320H",
// "\x1B[0;1;5;38;2;255;255;255;48;2;255;255;255m" and three UTF-8 bytes.
constexpr std::size_t kWorstCellBytes = 10 + 44 + 3;
constexpr std::size_t kWorstFrameTailBytes = 16;

// Whether the terminal may keep showing `shown` where `cell` is wanted: the same cell, or within
// the form's tolerance of the picture.
bool looksUnchanged(const CellEncoder& encoder, const Cell& cell, const Cell& shown,
                    const WantedHalves& wanted) {
    if (cell == shown) {
        return true;
    }
    if (shown == kUnknownCell || shown.glyph == Glyph::kLetter) {
        return false;
    }
    const CellOptions& options = encoder.options;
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
        case ColourDepth::kXterm256: return false;
        case ColourDepth::kAnsi16Ice:
        case ColourDepth::kAnsi16: {
            if (options.sixteenColourToleranceDeltaE == 0) {
                return false;
            }
            return sixteenColourError(encoder.choice, shown, wanted) <=
                   sixteenColourError(encoder.choice, cell, wanted) +
                       static_cast<float>(options.sixteenColourToleranceDeltaE);
        }
    }
    return false;
}

}  // namespace

void startCellEncoder(CellEncoder& encoder, const TerminalGeometry& geometry,
                      const CellOptions& options, const Palette& palette) {
    encoder.options = options;
    encoder.layout = textLayout(geometry, options.keepBottomRowFree);
    startPictureSampler(encoder.sampler, encoder.layout, palette);
    startCellChoice(encoder.choice, options.depth);
    encoder.placedWords = placeWords(encoder.layout, encoder.choice, encoder.words);
    encoder.output.clear();
    encoder.output.reserve(static_cast<std::size_t>(encoder.layout.columns) *
                               static_cast<std::size_t>(encoder.layout.rows) * kWorstCellBytes +
                           kWorstFrameTailBytes);
    encoder.scratch.clear();
    encoder.scratch.reserve(kWorstCellBytes);
    forgetScreen(encoder);
}

void showCellWords(CellEncoder& encoder, std::string_view name, std::string_view caption) {
    encoder.words = {wordLine(name), wordLine(caption)};
    encoder.placedWords = placeWords(encoder.layout, encoder.choice, encoder.words);
}

std::span<const std::uint8_t> encodeCells(CellEncoder& encoder, const Plane& frame) {
    auto& out = encoder.output;
    out.clear();
    const TextLayout& layout = encoder.layout;
    if (layout.columns == 0) {
        return out;
    }
    sumRows(encoder.sampler, frame);
    const auto columns = static_cast<std::size_t>(layout.columns);
    const CellOptions& options = encoder.options;
    const bool chooseTrueColours =
        options.depth == ColourDepth::kTrueColour && options.trueColourTolerance > 0;
    const bool chooseSixteenColours =
        (options.depth == ColourDepth::kAnsi16 || options.depth == ColourDepth::kAnsi16Ice) &&
        options.sixteenColourToleranceDeltaE > 0;
    std::array<Cell, kMaxPictureColumns> row{};
    std::array<RowCell, kMaxPictureColumns> wanted{};
    // Which cells of the row carry the words.
    std::array<bool, kMaxPictureColumns> words{};
    // The wanted halves of the row, for the 16-colour form's choice when a cell is sent.
    std::array<WantedHalves, kMaxPictureColumns> pixels{};
    for (int r = 0; r < layout.rows; ++r) {
        Cell* shown = encoder.shown.data() + static_cast<std::size_t>(r) * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            pixels[c] = wantedHalves(encoder.choice, averagePixel(encoder.sampler, 2 * r, c),
                                     averagePixel(encoder.sampler, 2 * r + 1, c));
            const Cell& wordCell = wordCellAt(encoder.placedWords, r, static_cast<int>(c));
            const bool word = !(wordCell == kUnknownCell);
            words[c] = word;
            row[c] = word ? wordCell : chooseCell(encoder.choice, pixels[c]);
            const auto halves = trueColourHalves(row[c]);
            wanted[c] = {halves[0], halves[1],
                         !(word ? row[c] == shown[c]
                                : looksUnchanged(encoder, row[c], shown[c], pixels[c]))};
            if (!wanted[c].changed) {
                // The skip-ahead may rewrite this cell: with what the terminal shows.
                row[c] = shown[c];
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            if (!wanted[c].changed) {
                continue;
            }
            moveCursor(out, encoder.terminal, options.characters, layout.column,
                       std::span{row}.first(columns), layout.row + r, static_cast<int>(c));
            if (chooseTrueColours && !words[c]) {
                row[c] = cheapestTrueColourCell(encoder.terminal, options.characters,
                                                options.trueColourTolerance,
                                                std::span{wanted}.first(columns), c);
            } else if (chooseSixteenColours && !words[c]) {
                row[c] = cheapestSixteenColourCell(
                    encoder.choice, encoder.terminal, options.characters, pixels[c], row[c],
                    static_cast<float>(options.sixteenColourToleranceDeltaE), encoder.scratch);
            }
            appendColours(out, encoder.terminal, options.depth, row[c]);
            appendGlyph(out, options.characters, row[c]);
            ++encoder.terminal.cursorColumn;
            shown[c] = row[c];
        }
    }
    return out;
}

void forgetScreen(CellEncoder& encoder) {
    encoder.shown.fill(kUnknownCell);
    encoder.terminal = {};
}

}  // namespace tav0lin::door
