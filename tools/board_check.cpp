// tav0lin-board-check: parses the board built into the programs, as they do at start-up, and
// prints its farewell; run by the build, so that a bad TAV0LIN_BOARD stops it with the message
// the programs would give.
#include <cstdio>
#include <string>

#include "board/board.h"
#include "text/printable.h"

int main() {
    const tav0lin::BoardOrError builtin = tav0lin::parseBuiltinBoard();
    if (!builtin.board) {
        std::fprintf(stderr, "tav0lin-board-check: %s\n",
                     tav0lin::printable(builtin.error).c_str());
        return 1;
    }
    const std::string& farewell = builtin.board->farewell;
    return std::fwrite(farewell.data(), 1, farewell.size(), stdout) == farewell.size() &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
