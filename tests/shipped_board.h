#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "board/board.h"
#include "console/board_file.h"
#include "driver/picture.h"

namespace tav0lin::testing_tools {

// data/board.toml as the programs read it, parsed once: what the golden pictures show, and
// what the programs show in the tests, whose XDG_CONFIG_HOME holds a copy of it.
inline const Board& shippedBoard() {
    static const Board board = [] {
        BoardOrError parsed = readBoardFile(TAV0LIN_SHIPPED_BOARD_FILE);
        if (!parsed.board) {
            ADD_FAILURE() << parsed.error;
            return Board{};
        }
        return std::move(*parsed.board);
    }();
    return board;
}

// The shipped board's picture started with `seed`, `frames` frames made.
inline std::unique_ptr<Picture> shippedPicture(std::uint16_t seed, int frames = 0) {
    auto picture = std::make_unique<Picture>();
    startPicture(*picture, shippedBoard(), seed);
    for (int i = 0; i < frames; ++i) {
        makeFrame(*picture);
    }
    return picture;
}

}  // namespace tav0lin::testing_tools
