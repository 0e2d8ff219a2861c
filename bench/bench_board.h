#pragma once

#include <cstdio>
#include <cstdlib>

#include "board/board.h"

namespace tav0lin {

// The built-in board the programs show by default, parsed once before any measurement.
inline const Board& benchBoard() {
    static const Board board = [] {
        BoardOrError parsed = parseBuiltinBoard();
        if (!parsed.board) {
            std::fprintf(stderr, "%s\n", parsed.error.c_str());
            std::exit(1);
        }
        return std::move(*parsed.board);
    }();
    return board;
}

}  // namespace tav0lin
