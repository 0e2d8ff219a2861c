#pragma once

#include <string>
#include <string_view>

#include "board/board.h"

namespace tav0lin::dos {

// The C++ source of the DOS program's built-in board (dos/dos_board.h's kBuiltinBoard) for a
// board read and checked by the programs' parser; `shownName` names the board file in its
// first comment.
std::string dosBoardSource(const Board& board, std::string_view shownName);

}  // namespace tav0lin::dos
