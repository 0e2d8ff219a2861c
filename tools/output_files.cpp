#include "tools/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tav0lin {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
constexpr std::string_view kStandardOutputName = "standard output";

// Temporaries have a short name of their own, so a target of any length the file system allows
// can be written; the tool's name says whose they are.
constexpr std::string_view kTemporaryName = ".tav0lin-XXXXXX.partial";
constexpr int kTemporarySuffixBytes = 8;  // ".partial", after the random part
// As the kernel's limit on the links one name resolves through.
constexpr int kMaxLinksFollowed = 40;

[[noreturn]] void failWriting(const fs::path& target, int error) {
    throw WriteError("cannot write " + target.string() + ": " + std::strerror(error));
}

// Whether the kernel would follow this symlink under fs.protected_symlinks (Debian's default):
// in a sticky world-writable folder such as /tmp, only a link of the user's own or of the
// folder's owner. The tools resolve their targets' links themselves, out of the kernel's sight.
bool mayFollow(const fs::path& link, const struct stat& linkStatus) {
    if (linkStatus.st_uid == ::geteuid()) {
        return true;
    }
    const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        return false;
    }
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return (folderStatus.st_mode & kShared) != kShared || folderStatus.st_uid == linkStatus.st_uid;
}

// Where a file written at a name lands: past every symlink the name leads through, at the first
// name that is not one (and may not exist yet).
struct Landing {
    fs::path path;
    bool throughLinks = false;
};

Landing landingOf(const fs::path& target) {
    fs::path at = target;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return {at, links > 0};
        }
        if (links == kMaxLinksFollowed) {
            failWriting(target, ELOOP);
        }
        if (!mayFollow(at, status)) {
            const std::string which = at == target ? "a symlink" : at.string() + ", a symlink";
            throw WriteError("cannot write " + target.string() + ": not following " + which +
                             " another user made in a shared folder");
        }
        std::error_code error;
        const fs::path pointsTo = fs::read_symlink(at, error);
        if (error) {
            failWriting(target, error.value());
        }
        at = pointsTo.is_absolute() ? pointsTo : at.parent_path() / pointsTo;
    }
}

// What a file created by open() would get: the temporary starts out private to its owner.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
}

std::FILE* streamOn(int descriptor, const fs::path& target) {
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        failWriting(target, error);
    }
    return stream;
}

}  // namespace

OutputFile::OutputFile(fs::path target, fs::path written, fs::path placed, std::FILE* stream,
                       bool direct)
    : target_(std::move(target)),
      written_(std::move(written)),
      placed_(std::move(placed)),
      stream_(stream),
      direct_(direct) {}

OutputFile::~OutputFile() {
    if (stream_) {
        stream_.reset();
        if (!direct_) {
            ::unlink(written_.c_str());
        }
    }
}

void OutputFile::write(std::span<const std::uint8_t> bytes) const {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
        fail(std::strerror(errno));
    }
}

void OutputFile::write(std::span<const char> bytes) const {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void OutputFile::fail(const std::string& reason) const {
    throw WriteError("cannot write " + target_.string() + ": " + reason);
}

OutputRun::~OutputRun() {
    if (committed_) {
        return;
    }
    for (const Finished& file : finished_) {
        ::unlink(file.temporary.c_str());
    }
    for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
}

void OutputRun::createFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    struct stat status {};
    for (fs::path at = folder; !at.empty() && ::stat(at.c_str(), &status) != 0;
         at = at.parent_path()) {
        if (errno != ENOENT) {
            break;
        }
        missing.push_back(at);
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), kNewFolderMode) == 0) {
            createdFolders_.push_back(*at);
        } else if (errno != EEXIST) {
            // Another run may have made it meanwhile; then it is not this run's to remove.
            throw WriteError("cannot create " + at->string() + ": " + std::strerror(errno));
        }
    }
    if (::stat(folder.c_str(), &status) != 0) {
        throw WriteError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw WriteError("cannot create " + folder.string() + ": " + std::strerror(ENOTDIR));
    }
}

OutputFile OutputRun::create(const fs::path& target, Dash dash) {
    if (dash == Dash::kIsStandardOutput && target == "-") {
        const int descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            failWriting(kStandardOutputName, errno);
        }
        return OutputFile(kStandardOutputName, "/dev/stdout", {},
                          streamOn(descriptor, kStandardOutputName), true);
    }
    const Landing landing = landingOf(target);
    // The kernel follows the links here too: /proc's links to pipes and terminals (/dev/stdout)
    // name no path that landingOf could follow.
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            failWriting(target, EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            const int noFollow = landing.throughLinks ? 0 : O_NOFOLLOW;
            const int descriptor =
                ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | noFollow);
            if (descriptor < 0) {
                failWriting(target, errno);
            }
            return OutputFile(target, target, target, streamOn(descriptor, target), true);
        }
    } else if (errno != ENOENT) {
        failWriting(target, errno);
    }
    // A regular file, or nothing yet: through symlinks, the file where they lead is replaced (or
    // made) and the links stay.
    std::string temporary = (landing.path.parent_path() / kTemporaryName).string();
    const int descriptor = ::mkostemps(temporary.data(), kTemporarySuffixBytes, O_CLOEXEC);
    if (descriptor < 0) {
        failWriting(target, errno);
    }
    ::fchmod(descriptor, newFileMode());
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(temporary.c_str());
        failWriting(target, error);
    }
    return OutputFile(target, temporary, landing.path, stream, false);
}

void OutputRun::finish(OutputFile file) {
    // A failed write leaves its errno behind; the stream only remembers that one failed.
    errno = 0;
    const bool flushed = std::fflush(file.stream()) == 0;
    int error = errno;
    const bool written = flushed && !std::ferror(file.stream());
    const bool closed = std::fclose(file.stream_.release()) == 0;
    if (written && !closed) {
        error = errno;
    }
    if (!written || !closed) {
        if (!file.direct_) {
            ::unlink(file.written_.c_str());
        }
        file.fail(std::strerror(error != 0 ? error : EIO));
    }
    if (!file.direct_) {
        finished_.push_back({file.written_, file.placed_, file.target_});
    }
}

void OutputRun::commit() {
    for (const Finished& file : finished_) {
        if (::rename(file.temporary.c_str(), file.placed.c_str()) != 0) {
            failWriting(file.target, errno);
        }
    }
    committed_ = true;
}

void writeWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes, Dash dash) {
    OutputRun run;
    OutputFile file = run.create(target, dash);
    file.write(bytes);
    run.finish(std::move(file));
    run.commit();
}

}  // namespace tav0lin
