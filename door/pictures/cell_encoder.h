#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "door/pictures/cell_choice.h"
#include "door/pictures/cell_colours.h"
#include "door/pictures/cell_layout.h"
#include "door/pictures/cell_sampling.h"
#include "door/pictures/cell_words.h"
#include "door/pictures/cells.h"
#include "door/protocol/terminal_geometry.h"
#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin::door {

// The picture as half-block cells. A frame goes through three steps in turn, each in a file of
// its own: the cells sampled from the frame (cell_sampling.h), their glyphs and colours chosen
// against what the terminal shows (cell_choice.h), and the bytes written (cell_writing.h).
struct CellEncoder {
    TextLayout layout{};
    CellOptions options{};
    PictureSampler sampler{};
    CellColours colours{};
    CellWords words{};
    PlacedWords placedWords{};
    // The frame's samples, columns x rows of them.
    std::vector<CellSample> samples;
    // What the terminal shows, row by row; kUnknownCell where it is not known.
    std::array<Cell, std::size_t{kMaxPictureColumns} * kMaxPictureRows> shown{};
    ColourState terminalColours{};
    CursorState cursor{};
    CellChanges changes;
    std::vector<std::uint8_t> output;
};

// Lays the picture out and reserves the output for the worst frame; the words shown so far stay.
// The encoder is large: keep it on the heap.
void startCellEncoder(CellEncoder& encoder, const TerminalGeometry& geometry,
                      const CellOptions& options, const Palette& palette);

// The words shown as letters over the picture from the next frame on; empty for none.
void showCellWords(CellEncoder& encoder, std::string_view name, std::string_view caption);

// The bytes that bring the picture area from what was sent before to this frame: only changed
// cells, the cursor moved the shortest way, colours set only when they change. The span lives
// until the next call.
std::span<const std::uint8_t> encodeCells(CellEncoder& encoder, const Plane& frame);

// After the screen was cleared or its state is unknown: the next frame is sent whole.
void forgetScreen(CellEncoder& encoder);

}  // namespace tav0lin::door
