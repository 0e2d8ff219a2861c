// The DOS program's built-in board, made by tav0lin-dos-board from the second test board (its
// farewell has quotes and a backslash, its tune is its own) and compiled into the tests as
// scripts/dos.sh compiles it into the program: it holds what the programs' parser read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "console/board_file.h"
#include "dos/dos_board.h"
#include "driver/picture.h"

namespace tav0lin::dos {
namespace {

TEST(DosBoard, HoldsWhatTheParserRead) {
    const BoardOrError read = readBoardFile(TAV0LIN_SECOND_BOARD_FILE);
    ASSERT_TRUE(read.board) << read.error;
    const Board& board = *read.board;
    EXPECT_EQ(kBuiltinBoard.logo, board.logo);
    EXPECT_EQ(kBuiltinBoard.logoCornerColumns, board.logoCornerColumns);
    EXPECT_EQ(kBuiltinBoard.captions, board.captions);
    EXPECT_EQ(std::string_view(kBuiltinBoard.farewell.data(), kBuiltinBoard.farewell.size()),
              board.farewell);
    ASSERT_EQ(kBuiltinBoard.tune.size(), board.tune.size());
    EXPECT_TRUE(std::equal(board.tune.begin(), board.tune.end(), kBuiltinBoard.tune.begin()));
    // The replayer may read one byte past the module.
    EXPECT_EQ(kBuiltinBoard.tune.data()[kBuiltinBoard.tune.size()], 0);

    // The picture started from either is the same.
    auto fromBoard = std::make_unique<Picture>();
    auto fromDosBoard = std::make_unique<Picture>();
    startPicture(*fromBoard, board, 1234);
    startPicture(*fromDosBoard, kBuiltinBoard, 1234);
    for (int frame = 0; frame < 40; ++frame) {
        makeFrame(*fromBoard);
        makeFrame(*fromDosBoard);
    }
    EXPECT_EQ(fromBoard->frameBuffer, fromDosBoard->frameBuffer);
    EXPECT_EQ(fromBoard->overlay, fromDosBoard->overlay);
}

}  // namespace
}  // namespace tav0lin::dos
