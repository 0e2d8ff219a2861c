#pragma once

// Where the native programs find their board at start-up, and how they read its files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace tav0lin {

// The board files looked for without --board, in order: the user's in the XDG settings folder
// (xdg_folders.h: $XDG_CONFIG_HOME, or ~/.config), then the system's. Arguments as getenv gives
// them.
std::vector<std::filesystem::path> boardFileCandidates(const char* xdgConfigHome, const char* home);
// The user's board below the settings folder, and the system's.
inline constexpr std::string_view kUserBoardFile = "tav0lin/board.toml";
inline constexpr std::string_view kSystemBoardFile = "/etc/tav0lin/board.toml";

// The --board option's lines in a program's --help, its description from `column` on: the
// lookup above, as the README gives it.
std::string boardOptionHelp(std::size_t column);

// A regular file's bytes, at most maxBytes of them, or why not in one line; a FIFO or device is
// refused before anything is read from it.
struct FileBytes {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
FileBytes readLimitedFile(const std::filesystem::path& path, std::size_t maxBytes,
                          std::string_view what);

// Reads and checks a board file, its tune named relative to its folder.
BoardOrError readBoardFile(const std::filesystem::path& path);

// The board to show: the file given (--board), else the first candidate that exists, else the
// built-in board. A file that is there but bad is an error, never passed over.
BoardOrError findBoard(const std::optional<std::filesystem::path>& given,
                       std::span<const std::filesystem::path> candidates);

// findBoard with the candidates of this process's environment.
BoardOrError findBoard(const std::optional<std::filesystem::path>& given);

}  // namespace tav0lin
