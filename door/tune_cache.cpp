/*
 * Keeps a module's encoded tune in one file on disk, so that rendering and encoding run only when
 * no usable file is there. encodedTune finds the file by the module's checksum, reads it and has
 * unpackTune check it; failing that, it makes the tune and passes it to keep. The file holds a
 * magic word, two sizes, the opening and the loop, and packTune and unpackTune must agree on that
 * layout. Trouble with storing is only reported, and the caller still gets the tune.
 */
#include "door/tune_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "console/console.h"
#include "door/door_options.h"
#include "door/syncterm_music.h"

namespace tav0lin::door {

namespace {

constexpr std::string_view kMagic = "TAV0TUNE";
constexpr std::size_t kSizeBytes = 4;
// 8 bytes of magic and two 4-byte sizes make 16, so the opening starts at byte 16.
constexpr std::size_t kHeaderBytes = kMagic.size() + 2 * kSizeBytes;
constexpr std::string_view kOggPage = "OggS";
constexpr mode_t kPrivateFolder = 0700;

// Lowest byte first, whatever the machine's own order: 300 is 0x12C and goes out as 2C 01 00 00. A
// size has to fit in 32 bits.
void putSize(std::vector<std::uint8_t>& out, std::size_t size) {
    for (std::size_t byte = 0; byte < kSizeBytes; ++byte) {
        out.push_back(static_cast<std::uint8_t>((size >> (8 * byte)) & 0xFF));
    }
}

// Reads four bytes without checking that they are there; unpackTune makes sure of the whole header
// first.
std::size_t sizeAt(std::span<const std::uint8_t> bytes) {
    std::size_t size = 0;
    for (std::size_t byte = 0; byte < kSizeBytes; ++byte) {
        size |= std::size_t{bytes[byte]} << (8 * byte);
    }
    return size;
}

bool isOgg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kOggPage.size() &&
           std::equal(kOggPage.begin(), kOggPage.end(), bytes.begin());
}

std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// The folder and any missing parents, private to the board's user as XDG's folders are.
void makeFolder(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& step : folder) {
        made /= step;
        // EEXIST is the normal case for the upper folders, and also covers another process making
        // the same one meanwhile. A folder that exists keeps its permissions.
        if (::mkdir(made.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "cannot make " + made.string());
        }
    }
}

}  // namespace

// Only names the folder; keep makes it when there is something to store. An empty variable counts
// as unset, since its first character is not a slash.
std::optional<std::filesystem::path> boardCacheFolder() {
    // XDG: a relative $XDG_CACHE_HOME is to be ignored.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::filesystem::path(cache) / "tav0lin";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache" / "tav0lin";
    }
    return std::nullopt;
}

// The bit rate is part of the name, so that a tune encoded at another rate is not taken for this
// one: 96000 would end in "-opus96k.tune".
std::string tuneFileName(std::span<const std::uint8_t> module) {
    const Md5Hex sum = md5Hex(module);
    return std::string(sum.begin(), sum.end()) + "-opus" +
           std::to_string(kTuneBitRateBitsPerSecond / 1000) + "k.tune";
}

std::vector<std::uint8_t> packTune(const EncodedTune& tune) {
    std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
    putSize(bytes, tune.opening.size());
    putSize(bytes, tune.loop.size());
    bytes.insert(bytes.end(), tune.opening.begin(), tune.opening.end());
    bytes.insert(bytes.end(), tune.loop.begin(), tune.loop.end());
    return bytes;
}

std::optional<EncodedTune> unpackTune(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    const std::size_t openingSize = sizeAt(bytes.subspan(kMagic.size()));
    const std::size_t loopSize = sizeAt(bytes.subspan(kMagic.size() + kSizeBytes));
    const std::span<const std::uint8_t> files = bytes.subspan(kHeaderBytes);
    // The first test keeps the subtraction from wrapping round. The sizes must fill the rest
    // exactly: with 100 bytes after the header and an opening of 40, only a loop of 60 passes, so
    // a file cut short or with bytes added is refused.
    if (openingSize > files.size() || loopSize != files.size() - openingSize) {
        return std::nullopt;
    }
    EncodedTune tune;
    tune.opening.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(openingSize));
    tune.loop.assign(files.begin() + static_cast<std::ptrdiff_t>(openingSize), files.end());
    // The opening may be empty, the loop may not, as isOgg refuses empty input.
    if ((openingSize > 0 && !isOgg(tune.opening)) || !isOgg(tune.loop)) {
        return std::nullopt;
    }
    return tune;
}

BoardTuneCache::BoardTuneCache(std::optional<std::filesystem::path> folder, std::FILE* err)
    : folder_(std::move(folder)), err_(err) {}

std::optional<EncodedTune> BoardTuneCache::encodedTune(std::span<const std::uint8_t> module) {
    std::optional<std::filesystem::path> file;
    if (folder_) {
        file = *folder_ / tuneFileName(module);
        if (const auto bytes = readWhole(*file)) {
            // A file that does not unpack is treated like a missing one, and keep then replaces
            // it.
            if (auto tune = unpackTune(*bytes)) {
                return tune;
            }
        }
    }
    try {
        EncodedTune tune = encodeTune(renderTune(module));
        if (file) {
            keep(*file, tune);
        } else {
            std::fprintf(err_,
                         "%s: no cache folder (neither XDG_CACHE_HOME nor HOME is set): "
                         "the tune is made anew for every caller\n",
                         kDoorName.data());
        }
        return tune;
    } catch (const TuneError& error) {
        std::fprintf(err_, "%s: no music: %s\n", kDoorName.data(), error.what());
        return std::nullopt;
    }
}

// Writes under a temporary name and renames at the end, so that a reader finds either the earlier
// file or the whole new one. The temporary file is in the same folder because rename cannot cross
// file systems.
void BoardTuneCache::keep(const std::filesystem::path& file, const EncodedTune& tune) const {
    // mkstemp's pattern, hidden beside the file.
    std::string hidden(".");
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (file.parent_path() / hidden).string();
    Descriptor descriptor;
    bool created = false;
    try {
        makeFolder(file.parent_path());
        // mkstemp fills in the X's in place, so from here on the string holds the name that rename
        // and unlink need.
        descriptor.reset(::mkstemp(temporary.data()));
        if (descriptor.get() < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot write in " + file.parent_path().string());
        }
        created = true;
        if (const int error = writeAll(descriptor.get(), packTune(tune))) {
            throw std::system_error(error, std::generic_category(), "cannot write " + temporary);
        }
        // Closed by hand before the rename because close can still report a failed write; release
        // gives the descriptor up first, so that it is not closed twice.
        if (::close(descriptor.release()) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + temporary);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot rename " + temporary + " to " + file.string());
        }
    } catch (const std::system_error& failure) {
        descriptor.reset();
        // Before mkstemp succeeds there is no file of this call's to remove.
        if (created) {
            ::unlink(temporary.c_str());
        }
        std::fprintf(err_, "%s: cannot keep the tune: %s\n", kDoorName.data(), failure.what());
    }
}

}  // namespace tav0lin::door
