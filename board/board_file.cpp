/*
 * Finds the board to show and has it parsed. A path given outright is read directly; otherwise
 * candidate paths built from two environment values are tried in order, and the built-in board
 * answers when none of them is there. Board text and the tunes it names pass through the same
 * bounded reader, each kind with its own size limit, and a read failure travels upward as a line
 * of text in the result. The parser gets a callback for tunes, so a tune file is opened only when
 * the parser asks for it.
 */
#include "board/board_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/console.h"

namespace tav0lin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemBoardFile = "/etc/tav0lin/board.toml";

// An empty variable counts as unset, as the XDG rules have it; otherwise an empty XDG_CONFIG_HOME
// would yield the relative path tav0lin/board.toml.
bool isSet(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

// HOME counts only when XDG_CONFIG_HOME is unset, not when the file below it is missing: with /x
// and /home/u the list is /x/tav0lin/board.toml, then the system file. With neither set, the
// system file stands alone.
std::vector<fs::path> boardFileCandidates(const char* xdgConfigHome, const char* home) {
    std::vector<fs::path> candidates;
    if (isSet(xdgConfigHome)) {
        candidates.push_back(fs::path(xdgConfigHome) / "tav0lin" / "board.toml");
    } else if (isSet(home)) {
        candidates.push_back(fs::path(home) / ".config" / "tav0lin" / "board.toml");
    }
    candidates.emplace_back(kSystemBoardFile);
    return candidates;
}

FileBytes readLimitedFile(const fs::path& path, std::size_t maxBytes, std::string_view what) {
    const auto failed = [](std::string error) { return FileBytes{{}, std::move(error)}; };
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // Asking the open descriptor rather than the path ties the type and size to the very file read
    // below, even if the path is replaced meanwhile.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        return failed("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    // A directory opens for reading without an error, so the type has to be checked separately.
    if (!S_ISREG(status.st_mode)) {
        return failed(path.string() + " is not a regular file; name a " + std::string(what));
    }
    const std::string tooLarge = tooLargeMessage(path.string(), maxBytes, what);
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
        return failed(tooLarge);
    }
    // One byte more than the limit tells a file that grew meanwhile from one that fits.
    std::vector<std::uint8_t> bytes(maxBytes + 1);
    std::size_t length = 0;
    // A read may return less than was asked for, so only a count of 0 or a full buffer ends the
    // loop. With maxBytes 10 the buffer holds 11: a 10-byte file stops at length 10 and passes,
    // while an 11th byte makes the length 11 and is refused.
    while (length < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + length, bytes.size() - length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed("cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    if (length > maxBytes) {
        return failed(tooLarge);
    }
    bytes.resize(length);
    return FileBytes{std::move(bytes), {}};
}

BoardOrError readBoardFile(const fs::path& path) {
    const FileBytes text = readLimitedFile(path, kMaxBoardFileBytes, kBoardFileKind);
    if (!text.error.empty()) {
        return BoardOrError{std::nullopt, text.error};
    }
    // A bare file name has an empty parent, so its tune is looked for in the current directory; an
    // absolute tune name replaces the folder altogether. The callback holds this by reference and
    // must not outlive the call.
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
