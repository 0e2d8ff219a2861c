/*
 * Looks for the board at the user's path and then the system's, and reads it together with the
 * tunes it names. File access is left to the shared bounded reader, whose fault codes become
 * one-line messages here; a message about the board file is passed up unchanged as the board's
 * error. The help text is built from the same path constants as the lookup, which keeps the two in
 * step.
 */
#include "console/board_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/bounded_file.h"
#include "console/xdg_folders.h"

namespace tav0lin {

namespace fs = std::filesystem;

namespace {}  // namespace

// Without a settings folder the system file is the only candidate, so the list is never empty.
std::vector<fs::path> boardFileCandidates(const char* xdgConfigHome, const char* home) {
    std::vector<fs::path> candidates;
    if (const auto folder = xdgFolder(XdgFolder::kConfig, xdgConfigHome, home)) {
        candidates.push_back(*folder / kUserBoardFile);
    }
    candidates.emplace_back(kSystemBoardFile);
    return candidates;
}

// The option is 14 characters long, so column 24 pads it with 10 spaces. A column of 14 or less
// still gets one space, which also keeps the unsigned subtraction from wrapping.
std::string boardOptionHelp(std::size_t column) {
    const std::string option = "  --board FILE";
    const std::string indent(column, ' ');
    return option + std::string(column > option.size() ? column - option.size() : 1, ' ') +
           "the board to show (default: $XDG_CONFIG_HOME/" + std::string(kUserBoardFile) + "\n" +
           indent + "(or ~/.config/" + std::string(kUserBoardFile) + "), then " +
           std::string(kSystemBoardFile) + ", then\n" + indent + "the built-in board)\n";
}

FileBytes readLimitedFile(const fs::path& path, std::size_t maxBytes, std::string_view what) {
    BoundedFile file = readBoundedFile(path, maxBytes);
    // Only an open or read fault carries an errno, so those two leave the switch for the shared
    // message below it.
    switch (file.fault) {
        case FileFault::kNone: return FileBytes{std::move(file.bytes), {}};
        case FileFault::kNotRegular:
            return {{}, path.string() + " is not a regular file; name a " + std::string(what)};
        case FileFault::kTooLarge: return {{}, tooLargeMessage(path.string(), maxBytes, what)};
        case FileFault::kOpen:
        case FileFault::kRead: break;
    }
    return {{}, "cannot read " + path.string() + ": " + std::strerror(file.error)};
}

BoardOrError readBoardFile(const fs::path& path) {
    const FileBytes text = readLimitedFile(path, kMaxBoardFileBytes, kBoardFileKind);
    if (!text.error.empty()) {
        return BoardOrError{std::nullopt, text.error};
    }
    const fs::path folder = path.parent_path();
    return parseBoard(
        std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()),
        path.string(), [&folder](std::string_view name) {
            FileBytes tune =
                readLimitedFile(folder / fs::path(name), kMaxTuneFileBytes, kTuneFileKind);
            return TuneFile{std::move(tune.bytes), std::move(tune.error)};
        });
}

BoardOrError findBoard(const std::optional<fs::path>& given, std::span<const fs::path> candidates) {
    if (given) {
        return readBoardFile(*given);
    }
    // The errno tests count only after a failed stat, as success need not clear errno. A candidate
    // behind a folder that denies access (EACCES) therefore ends the search with an error instead
    // of giving way to the next one.
    for (const fs::path& candidate : candidates) {
        struct stat status {};
        // Only a file that is not there is passed over; one that cannot be looked at is read,
        // and says why it cannot be.
        if (::stat(candidate.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
            return readBoardFile(candidate);
        }
    }
    return parseBuiltinBoard();
}

BoardOrError findBoard(const std::optional<fs::path>& given) {
    const auto candidates =
        boardFileCandidates(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    return findBoard(given, candidates);
}

}  // namespace tav0lin
