#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "door/pictures/cell_choice.h"
#include "door/pictures/cell_layout.h"
#include "door/pictures/cells.h"

namespace tav0lin::door {

// The last step of a frame's trip through the cell encoder: the bytes of the cells the choice
// sends, in its order: the cursor moved the shortest way, the colours it set, the glyph. The
// output is reserved for the worst frame beforehand, so writing never allocates.

// `shown` is what the terminal shows once the frame is sent, row by row (the choice's), for the
// cells the cursor may be moved over by writing them again; `cursor` is where the terminal's
// cursor is, advanced.
void writeCells(std::vector<std::uint8_t>& out, CursorState& cursor, const CellOptions& options,
                const TextLayout& layout, std::span<const Cell> shown, const CellChanges& changes);

// The SGR of a change, as writeCells spells it (colourChangeBytes counts it).
void appendColourChange(std::vector<std::uint8_t>& out, ColourDepth depth,
                        const ColourChange& change);

}  // namespace tav0lin::door
