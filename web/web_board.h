#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace tav0lin {

// A board for the page: the board file's bytes as the page fetched them, what the core's parser
// made of them before the tune (read once, when first asked), the tune file the board names (or
// why it could not be fetched), and the board made of them. The built-in one is made whole.
struct WebBoard {
    // As fetched; over kMaxBoardFileBytes nothing is kept and reading says so.
    std::string text;
    std::size_t textSize = 0;
    std::optional<BoardDraftOrError> draft;
    std::vector<std::uint8_t> tuneFile;
    std::size_t tuneFileSize = 0;
    // The HTTP status the tune's fetch got instead of the file, 0 for no answer at all; none
    // while the tune is there (or not asked for).
    std::optional<std::uint32_t> tuneStatus;
    Board board;
    std::string error;
};

}  // namespace tav0lin
