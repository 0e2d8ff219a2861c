#pragma once

#include <cstdint>
#include <span>

#include "board/board.h"

// The board built into the DOS program, which reads no files: made at build time from a board
// file by tav0lin-dos-board, through the same parser as every other program's board.

namespace tav0lin::dos {

struct DosBoard {
    BoardText logo;
    int logoCornerColumns = 0;
    Captions captions;
    // CR LF line ends, printed as they stand.
    std::span<const char> farewell;
    // The RAD 1.0 module, with one zero byte past its end for the replayer.
    std::span<const std::uint8_t> tune;
};

extern const DosBoard kBuiltinBoard;

}  // namespace tav0lin::dos
