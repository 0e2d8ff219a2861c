#pragma once

#include "door/protocol/terminal_geometry.h"

namespace tav0lin::door {

// The cells the picture covers. Each cell shows two picture pixels, upper and lower (an upper
// half block in the foreground colour over the background colour), and a cell is about twice as
// tall as wide, so those pixels are about square: the picture takes 8/3 columns per row (66x25 on
// 80x25), or where that is too wide, every column but the last and 3/8 of a row per column
// (131x49 on 132x50). It is centred, never touches the last column (so no write wraps or
// scrolls), and leaves the bottom row free when asked.
struct TextLayout {
    int column = 0;  // top-left cell, 0-based
    int row = 0;
    int columns = 0;
    int rows = 0;
};

inline constexpr int kMaxPictureColumns = 320;
inline constexpr int kMaxPictureRows = 160;

// Zero columns when the terminal has no room.
TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree);

}  // namespace tav0lin::door
