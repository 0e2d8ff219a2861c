/*
 * Turns each frame into terminal bytes by running sampling, choice and writing over buffers kept
 * in one CellEncoder. startCellEncoder must come first, as it sizes those buffers for the layout.
 * The shown cells, terminal colours and cursor carry over between frames, so each frame's bytes
 * build on those before and have to reach the terminal in order.
 */
#include "door/pictures/cell_encoder.h"

#include "door/pictures/cell_writing.h"

namespace tav0lin::door {
namespace {

// Cursor move, colours and glyph of one cell, at the most: "\x1B[160;320H",
// "\x1B[0;1;5;38;2;255;255;255;48;2;255;255;255m" and three UTF-8 bytes.
constexpr std::size_t kWorstCellBytes = 10 + 44 + 3;
constexpr std::size_t kWorstFrameTailBytes = 16;

}  // namespace

void startCellEncoder(CellEncoder& encoder, const TerminalGeometry& geometry,
                      const CellOptions& options, const Palette& palette) {
    encoder.options = options;
    encoder.layout = textLayout(geometry, options.keepBottomRowFree);
    startPictureSampler(encoder.sampler, encoder.layout, palette);
    startCellColours(encoder.colours, options.depth, options.ansiPalette);
    // Placed again because the layout and colours the words depend on may have changed.
    encoder.placedWords = placeWords(encoder.layout, encoder.colours, encoder.words);
    const std::size_t cells = static_cast<std::size_t>(encoder.layout.columns) *
                              static_cast<std::size_t>(encoder.layout.rows);
    encoder.samples.assign(cells, CellSample{});
    encoder.changes.cells.clear();
    encoder.changes.cells.reserve(cells);
    encoder.output.clear();
    encoder.output.reserve(cells * kWorstCellBytes + kWorstFrameTailBytes);
    // The shown cells are indexed by the column count, so those of an earlier layout would land in
    // the wrong places.
    forgetScreen(encoder);
}

void showCellWords(CellEncoder& encoder, std::string_view name, std::string_view caption) {
    encoder.words = {wordLine(name), wordLine(caption)};
    encoder.placedWords = placeWords(encoder.layout, encoder.colours, encoder.words);
}

std::span<const std::uint8_t> encodeCells(CellEncoder& encoder, const Plane& frame) {
    encoder.output.clear();
    if (encoder.layout.columns == 0) {
        return encoder.output;
    }
    sampleCells(encoder.sampler, frame, encoder.samples);
    // Updates `shown` and the terminal colours before any byte is written; if the output is then
    // dropped, forgetScreen is needed.
    chooseCells(encoder.colours, encoder.options, encoder.placedWords, encoder.layout.columns,
                encoder.samples, encoder.shown, encoder.terminalColours, encoder.changes);
    writeCells(encoder.output, encoder.cursor, encoder.options, encoder.layout, encoder.shown,
               encoder.changes);
    return encoder.output;
}

void forgetScreen(CellEncoder& encoder) {
    encoder.shown.fill(kUnknownCell);
    encoder.terminalColours = {};
    encoder.cursor = {};
}

}  // namespace tav0lin::door
