#include "tools/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tav0lin {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
constexpr std::string_view kStandardOutputName = "standard output";

[[noreturn]] void failWriting(const fs::path& target, int error) {
    throw WriteError("cannot write " + target.string() + ": " + std::strerror(error));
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
    fs::path placed = target;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            failWriting(target, EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            const int descriptor = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (descriptor < 0) {
                failWriting(target, errno);
            }
            return OutputFile(target, target, target, streamOn(descriptor, target), true);
        }
        // Through a symlink, the file it points at is replaced and the link stays.
        std::error_code error;
        if (fs::is_symlink(target, error)) {
            placed = fs::canonical(target, error);
            if (error) {
                failWriting(target, error.value());
            }
        }
    } else if (errno != ENOENT) {
        failWriting(target, errno);
    } else if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // A symlink to nothing yet (or to a closed descriptor, as /dev/stdout can be) is kept:
        // the file goes where it points, or the write fails there.
        std::error_code error;
        const fs::path pointsTo = fs::read_symlink(target, error);
        if (error) {
            failWriting(target, error.value());
        }
        placed = pointsTo.is_absolute() ? pointsTo : target.parent_path() / pointsTo;
    }
    std::string temporary = placed.string() + ".partial-XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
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
    return OutputFile(target, temporary, placed, stream, false);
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
