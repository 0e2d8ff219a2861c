#include "door/music/tune_cache.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "console/bounded_file.h"
#include "console/console.h"
#include "console/stop_signals.h"
#include "console/xdg_folders.h"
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
constexpr mode_t kPrivateFile = 0600;
// How often a waiting door tries the lock again.
constexpr std::chrono::milliseconds kLockRetry{50};
// The most of the lock file's text a waiting door reads: "node 4294967295, pid 4194304",
// a newline and the state.
constexpr std::size_t kHolderBytes = 64;
// The lock file's state after its holder: making the tune, or could not keep it (written over
// the same bytes, so that a full disk takes it too).
constexpr std::string_view kMaking = "making";
constexpr std::string_view kFailed = "failed";
static_assert(kMaking.size() == kFailed.size());

// Waiting by sleeping, for a door with no caller to watch.
class SleepingWait final : public TuneWait {
  public:
    bool pause(std::chrono::milliseconds upTo) override {
        std::this_thread::sleep_for(upTo);
        return StopSignals::received() == 0;
    }
};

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

// The kept tune, or nothing (then with why, for a note, unless the file is simply not there).
struct KeptTune {
    std::optional<EncodedTune> tune;
    std::optional<std::string> fault;
};

KeptTune readKept(const std::filesystem::path& file) {
    const BoundedFile kept = readBoundedFile(file, kMaxKeptTuneBytes, FinalLink::kRefuse);
    if (kept.fault != FileFault::kNone) {
        return {std::nullopt, unreadable(file, kept)};
    }
    KeptTune found{unpackTune(kept.bytes), std::nullopt};
    // A file of another form is made again without a word; one whose sum no longer matches was
    // damaged since it was kept.
    if (!found.tune && kept.bytes.size() >= kHeaderBytes &&
        std::equal(kMagic.begin(), kMagic.end(), kept.bytes.begin())) {
        found.fault = file.string() + " is damaged";
    }
    return found;
}

// One try at the lock beside the tune's file, without waiting.
struct LockTry {
    Descriptor descriptor;
    // This door holds the lock, and the file it locked is the one the path names.
    bool held = false;
    // Another door holds it (`descriptor` is open on its file, to read whose it is).
    bool busy = false;
    // Why the lock cannot be used at all: something other than a lock file is in its place.
    std::optional<std::string> fault;
};

LockTry tryLock(const std::filesystem::path& lockFile) {
    LockTry attempt;
    const std::string name = lockFile.string();
    // Not following a link, and not blocking on a FIFO planted there.
    attempt.descriptor.reset(::open(
        lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
    if (attempt.descriptor.get() < 0) {
        // A directory, or a socket, which cannot be opened so.
        if (errno == EISDIR || errno == ENXIO) {
            attempt.fault = name + " is not a regular file";
        } else if (errno == ELOOP) {
            attempt.fault = name + " is a symbolic link";
        } else {
            attempt.fault = "cannot open " + name + ": " + std::strerror(errno);
        }
        return attempt;
    }
    struct stat opened {};
    if (::fstat(attempt.descriptor.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        attempt.fault = name + " is not a regular file";
        return attempt;
    }
    // A lock file a door makes has one name; one with more is a hard link planted there, and
    // writing the holder into it would overwrite the file it links.
    if (opened.st_nlink > 1) {
        attempt.fault = name + " has other links";
        return attempt;
    }
    if (::flock(attempt.descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            attempt.busy = true;
        } else {
            attempt.fault = "cannot lock " + name + ": " + std::strerror(errno);
        }
        return attempt;
    }
    // The door before removes the file as it lets go; a lock taken on the file it removed
    // after this door opened it locks nothing the next door opens, so it is tried again.
    struct stat named {};
    attempt.held = ::lstat(lockFile.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                   named.st_ino == opened.st_ino;
    return attempt;
}

// What a lock file says: the holder's own words ("node 3, pid 1234"), or "another door"
// (whatever else a file there holds is left out), and whether it could not keep the tune.
struct LockText {
    std::string holder;
    bool failed = false;
};

LockText lockTextOf(int descriptor) {
    std::array<char, kHolderBytes> text{};
    const ssize_t got = ::pread(descriptor, text.data(), text.size(), 0);
    const std::string_view read(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    LockText lock;
    std::size_t at = 0;
    for (; at < read.size(); ++at) {
        const char c = read[at];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ',';
        if (!plain) {
            break;
        }
        lock.holder += c;
    }
    lock.failed = read.substr(at).starts_with("\n") && read.substr(at + 1).starts_with(kFailed);
    if (lock.holder.empty()) {
        lock.holder = "another door";
    }
    return lock;
}

// The lock while this door makes the tune. Its file is removed before the lock is let go, so
// no door waits on a file that no other will take; unless the tune could not be kept, which the
// file then tells the doors waiting and those to come.
class HeldLock {
  public:
    HeldLock() = default;
    HeldLock(Descriptor descriptor, std::filesystem::path file)
        : descriptor_(std::move(descriptor)), file_(std::move(file)) {}
    ~HeldLock() {
        if (descriptor_.get() >= 0 && !failed_) {
            ::unlink(file_.c_str());
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    HeldLock(HeldLock&&) = default;
    HeldLock& operator=(HeldLock&&) = default;

    bool held() const { return descriptor_.get() >= 0; }
    // Whose it is, for the doors that wait.
    void sign(const std::string& holder) {
        stateAt_ = holder.size() + 1;
        std::string text = holder;
        text += '\n';
        text += kMaking;
        text += '\n';
        static_cast<void>(::ftruncate(descriptor_.get(), 0));
        static_cast<void>(writeAll(descriptor_.get(), text));
    }
    // The tune was made but cannot be kept (or not made): the doors waiting go on at once.
    void markFailed() {
        if (held() && stateAt_ > 0) {
            static_cast<void>(::pwrite(descriptor_.get(), kFailed.data(), kFailed.size(),
                                       static_cast<off_t>(stateAt_)));
            failed_ = true;
        }
    }

  private:
    Descriptor descriptor_;
    std::filesystem::path file_;
    std::size_t stateAt_ = 0;
    bool failed_ = false;
};

std::string secondsOf(std::chrono::milliseconds wait) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f s", std::chrono::duration<double>(wait).count());
    return text.data();
}

}  // namespace

std::optional<std::filesystem::path> boardCacheFolder() {
    if (const auto cache = xdgFolder(XdgFolder::kCache)) {
        return *cache / "tav0lin";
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

BoardTuneCache::BoardTuneCache(std::optional<std::filesystem::path> folder, TuneCacheLock lock)
    : folder_(std::move(folder)), lock_(lock) {}

TuneOutcome BoardTuneCache::encodedTune(std::span<const std::uint8_t> module) {
    SleepingWait wait;
    return encodedTune(module, wait);
}

TuneOutcome BoardTuneCache::encodedTune(std::span<const std::uint8_t> module, TuneWait& wait) {
    TuneOutcome outcome;
    std::optional<std::filesystem::path> file;
    std::filesystem::path lockFile;
    HeldLock held;
    // The door that held the lock before could not keep the tune: this one makes it alone.
    std::optional<std::string> failedBefore;
    if (folder_) {
        file = *folder_ / tuneFileName(module);
        KeptTune kept = readKept(*file);
        if (kept.tune) {
            outcome.tune = std::move(kept.tune);
            return outcome;
        }
        if (kept.fault) {
            outcome.notes.push_back(*kept.fault + ": the tune is made again");
        }
        std::string lockName(".");
        lockName += file->filename().string();
        lockName += ".lock";
        lockFile = *folder_ / lockName;
        bool lockable = true;
        try {
            makeFolder(*folder_);
        } catch (const std::system_error&) {
            // Keeping the tune fails the same way, and says so.
            lockable = false;
        }
        const auto waitEnds = std::chrono::steady_clock::now() + lock_.wait;
        while (lockable) {
            LockTry attempt = tryLock(lockFile);
            if (attempt.fault) {
                outcome.notes.push_back(*attempt.fault + ": the tune is made without the lock");
                break;
            }
            const LockText text = attempt.held || attempt.busy
                                      ? lockTextOf(attempt.descriptor.get())
                                      : LockText{"another door", false};
            if (text.failed) {
                // Letting go of a lock taken on it leaves the file, to tell the others.
                failedBefore = text.holder;
                break;
            }
            if (attempt.held) {
                held = HeldLock(std::move(attempt.descriptor), lockFile);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= waitEnds || StopSignals::received() != 0) {
                const std::string waited = StopSignals::received() != 0
                                               ? "stopped while waiting"
                                               : "waited " + secondsOf(lock_.wait);
                outcome.notes.push_back(waited + " for " + text.holder +
                                        " to make the tune: no music for this call");
                return outcome;
            }
            // A lock on a file since removed is tried again at once.
            if (attempt.busy &&
                !wait.pause(std::min<std::chrono::milliseconds>(
                    kLockRetry, std::chrono::ceil<std::chrono::milliseconds>(waitEnds - now)))) {
                outcome.notes.push_back("stopped while waiting for " + text.holder +
                                        " to make the tune: no music for this call");
                return outcome;
            }
        }
        if (failedBefore) {
            outcome.notes.push_back(*failedBefore +
                                    " could not keep the tune: it is made for this call alone");
        }
        if (held.held()) {
            // The door that held the lock before may have kept the tune meanwhile.
            kept = readKept(*file);
            if (kept.tune) {
                outcome.tune = std::move(kept.tune);
                return outcome;
            }
            std::string holder;
            if (lock_.node) {
                holder += "node ";
                holder += std::to_string(*lock_.node);
                holder += ", ";
            }
            holder += "pid ";
            holder += std::to_string(::getpid());
            held.sign(holder);
        }
    }
    try {
        outcome.tune = encodeTune(renderTune(module));
        // The rendering's buffers, some 15 MiB, go back to the kernel now rather than stay for
        // the whole call (a JPEG XL door keeps freed memory, for its frames).
        malloc_trim(0);
    } catch (const TuneError& error) {
        outcome.notes.push_back(std::string("no music: ") + error.what());
        held.markFailed();
        return outcome;
    }
    if (!file) {
        outcome.notes.emplace_back(
            "no cache folder (neither XDG_CACHE_HOME nor HOME is set): the tune is made anew "
            "for every caller");
    } else if (auto failure = keep(*file, *outcome.tune)) {
        outcome.notes.push_back("cannot keep the tune: " + *failure);
        held.markFailed();
    } else if (failedBefore) {
        // Kept at last: the mark goes, under its lock, so that no door takes it for a lock
        // another holds.
        LockTry attempt = tryLock(lockFile);
        if (attempt.held && lockTextOf(attempt.descriptor.get()).failed) {
            ::unlink(lockFile.c_str());
        }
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
