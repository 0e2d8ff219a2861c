// tav0lin-dos-board BOARD_FILE OUTPUT: reads and checks a board file as every program does and
// writes the C++ source of the DOS program's built-in board; a bad file is refused with its one
// line, and no output is left.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "console/board_file.h"
#include "dos/board_source.h"
#include "text/printable.h"

namespace {

int fail(const std::string& line) {
    std::fprintf(stderr, "tav0lin-dos-board: %s\n", tav0lin::printable(line).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tav0lin-dos-board BOARD_FILE OUTPUT\n");
        return 2;
    }
    const std::filesystem::path boardPath = argv[1];
    const std::filesystem::path outputPath = argv[2];
    const tav0lin::BoardOrError read = tav0lin::readBoardFile(boardPath);
    if (!read.board) {
        return fail(read.error);
    }
    const std::string source = tav0lin::dos::dosBoardSource(*read.board, boardPath.string());
    // Written beside the output and moved into place whole.
    std::filesystem::path partial = outputPath;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << source;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return fail(outputPath.string() + ": cannot be written");
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, outputPath, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return fail(outputPath.string() + ": " + error.message());
    }
    return 0;
}
