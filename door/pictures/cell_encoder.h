#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "door/pictures/cell_choice.h"
#include "door/pictures/cell_layout.h"
#include "door/pictures/cell_words.h"
#include "door/pictures/cells.h"
#include "door/protocol/terminal_geometry.h"
#include "tables/palette.h"
#include "tables/planes.h"

namespace tav0lin::door {

struct CellEncoder {
    TextLayout layout{};
    CellOptions options{};
    PictureSampler sampler{};
    CellChoice choice{};
    CellWords words{};
    PlacedWords placedWords{};
    std::array<Cell, std::size_t{kMaxPictureColumns} * kMaxPictureRows> shown{};
    TerminalState terminal{};
    std::vector<std::uint8_t> output;
    // Where the 16-colour form counts the bytes a cell would take.
    std::vector<std::uint8_t> scratch;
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
