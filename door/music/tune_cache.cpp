#include "door/music/tune_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "console/bounded_file.h"
#include "console/console.h"
#include "door/music/syncterm_music.h"

namespace tav0lin::door {

namespace {

// The second form: the first had no sum.
constexpr std::string_view kMagic = "TAV0TUN2";
constexpr std::size_t kSizeBytes = 4;
constexpr std::size_t kSumAt = kMagic.size() + 2 * kSizeBytes;
constexpr std::size_t kHeaderBytes = kSumAt + Md5Hex{}.size();
constexpr std::string_view kOggPage = "OggS";
constexpr mode_t kPrivateFolder = 0700;

void putSize(std::vector<std::uint8_t>& out, std::size_t size) {
    for (std::size_t byte = 0; byte < kSizeBytes; ++byte) {
        out.push_back(static_cast<std::uint8_t>((size >> (8 * byte)) & 0xFF));
    }
}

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

// Why the kept file at `file` is not read, for the note; nothing for a file that is not there,
// which is no fault.
std::optional<std::string> unreadable(const std::filesystem::path& file, const BoundedFile& read) {
    const std::string name = file.string();
    switch (read.fault) {
        case FileFault::kNone: return std::nullopt;
        case FileFault::kOpen:
            if (read.error == ENOENT || read.error == ENOTDIR) {
                return std::nullopt;
            }
            if (read.error == ELOOP) {
                return name + " is a symbolic link";
            }
            return "cannot read " + name + ": " + std::strerror(read.error);
        case FileFault::kNotRegular: return name + " is not a regular file";
        case FileFault::kTooLarge:
            return name + " is larger than " + std::to_string(kMaxKeptTuneBytes) + " bytes";
        case FileFault::kRead: return "cannot read " + name + ": " + std::strerror(read.error);
    }
    return std::nullopt;
}

// The folder and any missing parents, private to the board's user as XDG's folders are.
void makeFolder(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& step : folder) {
        made /= step;
        if (::mkdir(made.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "cannot make " + made.string());
        }
    }
}

}  // namespace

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

std::string tuneFileName(std::span<const std::uint8_t> module) {
    const Md5Hex sum = md5Hex(module);
    return std::string(sum.begin(), sum.end()) + "-opus" +
           std::to_string(kTuneBitRateBitsPerSecond / 1000) + "k.tune";
}

std::vector<std::uint8_t> packTune(const EncodedTune& tune) {
    std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
    putSize(bytes, tune.opening.size());
    putSize(bytes, tune.loop.size());
    bytes.resize(kHeaderBytes);
    bytes.insert(bytes.end(), tune.opening.begin(), tune.opening.end());
    bytes.insert(bytes.end(), tune.loop.begin(), tune.loop.end());
    const Md5Hex sum = md5Hex(std::span(bytes).subspan(kHeaderBytes));
    std::copy(sum.begin(), sum.end(), bytes.begin() + kSumAt);
    return bytes;
}

std::optional<EncodedTune> unpackTune(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    const std::size_t openingSize = sizeAt(bytes.subspan(kMagic.size()));
    const std::size_t loopSize = sizeAt(bytes.subspan(kMagic.size() + kSizeBytes));
    const std::span<const std::uint8_t> files = bytes.subspan(kHeaderBytes);
    if (openingSize > files.size() || loopSize != files.size() - openingSize) {
        return std::nullopt;
    }
    const Md5Hex sum = md5Hex(files);
    if (!std::equal(sum.begin(), sum.end(), bytes.begin() + kSumAt)) {
        return std::nullopt;
    }
    EncodedTune tune;
    tune.opening.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(openingSize));
    tune.loop.assign(files.begin() + static_cast<std::ptrdiff_t>(openingSize), files.end());
    if ((openingSize > 0 && !isOgg(tune.opening)) || !isOgg(tune.loop)) {
        return std::nullopt;
    }
    return tune;
}

BoardTuneCache::BoardTuneCache(std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)) {}

TuneOutcome BoardTuneCache::encodedTune(std::span<const std::uint8_t> module) {
    TuneOutcome outcome;
    std::optional<std::filesystem::path> file;
    if (folder_) {
        file = *folder_ / tuneFileName(module);
        const BoundedFile kept = readBoundedFile(*file, kMaxKeptTuneBytes, FinalLink::kRefuse);
        if (kept.fault == FileFault::kNone) {
            outcome.tune = unpackTune(kept.bytes);
            if (outcome.tune) {
                return outcome;
            }
            // A file of another form is made again without a word; one whose sum no longer
            // matches was damaged since it was kept.
            if (kept.bytes.size() >= kHeaderBytes &&
                std::equal(kMagic.begin(), kMagic.end(), kept.bytes.begin())) {
                outcome.notes.push_back(file->string() + " is damaged: the tune is made again");
            }
        } else if (const auto why = unreadable(*file, kept)) {
            outcome.notes.push_back(*why + ": the tune is made again");
        }
    }
    try {
        outcome.tune = encodeTune(renderTune(module));
    } catch (const TuneError& error) {
        outcome.notes.push_back(std::string("no music: ") + error.what());
        return outcome;
    }
    if (!file) {
        outcome.notes.emplace_back(
            "no cache folder (neither XDG_CACHE_HOME nor HOME is set): the tune is made anew "
            "for every caller");
    } else if (auto failure = keep(*file, *outcome.tune)) {
        outcome.notes.push_back("cannot keep the tune: " + *failure);
    }
    return outcome;
}

std::optional<std::string> BoardTuneCache::keep(const std::filesystem::path& file,
                                                const EncodedTune& tune) const {
    // mkstemp's pattern, hidden beside the file.
    std::string hidden(".");
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (file.parent_path() / hidden).string();
    Descriptor descriptor;
    bool created = false;
    try {
        makeFolder(file.parent_path());
        descriptor.reset(::mkstemp(temporary.data()));
        if (descriptor.get() < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot write in " + file.parent_path().string());
        }
        created = true;
        if (const int error = writeAll(descriptor.get(), packTune(tune))) {
            throw std::system_error(error, std::generic_category(), "cannot write " + temporary);
        }
        if (::close(descriptor.release()) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + temporary);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot rename " + temporary + " to " + file.string());
        }
    } catch (const std::system_error& failure) {
        descriptor.reset();
        if (created) {
            ::unlink(temporary.c_str());
        }
        return failure.what();
    }
    return std::nullopt;
}

}  // namespace tav0lin::door
