#include "tools/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/console.h"

namespace tav0lin {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
constexpr std::string_view kStandardOutputName = "standard output";
constexpr std::size_t kStagedBufferBytes = 1 << 16;
// A write this large goes straight to the file rather than through a copy in the stream's buffer.
constexpr std::size_t kDirectWriteBytes = 16 * 1024;

// Temporaries, and the folder a run makes while it is staged, have short names of their own, so
// a target of any length the file system allows can be written; the tool's name says whose they
// are. A run's temporaries share a random tag.
constexpr std::string_view kStagingName = ".tav0lin-partial-XXXXXX";
constexpr std::string_view kTemporaryPrefix = ".tav0lin-";
constexpr std::string_view kTemporarySuffix = ".partial";
constexpr int kTemporaryAttempts = 100;
constexpr std::size_t kTagLetters = 6;

std::string randomTag() {
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTagLetters] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // The process id parts concurrent runs as well; a name in the way is passed over anyway.
        return std::to_string(::getpid());
    }
    std::string tag;
    for (const unsigned char byte : bytes) {
        tag += kLetters[byte % kLetters.size()];
    }
    return tag;
}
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

// A folder as the run keys its staging: one spelling for "out", "out/" and "./out".
fs::path folderKey(const fs::path& folder) {
    fs::path key = folder.lexically_normal();
    if (!key.has_filename() && key.has_relative_path()) {
        key = key.parent_path();
    }
    return key.empty() ? fs::path(".") : key;
}

// Where a file written at a name lands: past every symlink the name leads through, at the first
// name that is not one (and may not exist yet).
// Its status comes along, or the errno of looking for it.
struct Landing {
    fs::path path;
    bool throughLinks = false;
    struct stat status {};
    int error = 0;
};

Landing landingOf(const fs::path& target) {
    fs::path at = target;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0) {
            return {at, links > 0, {}, errno};
        }
        if (!S_ISLNK(status.st_mode)) {
            return {at, links > 0, status, 0};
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

// The stream writes to a descriptor the run opened: fdopen would ask the kernel for its flags
// first, one more system call per file, and these streams only ever write and close.
int descriptorIn(void* cookie) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
}

ssize_t writeToDescriptor(void* cookie, const char* bytes, std::size_t size) {
    if (const int error = writeAll(descriptorIn(cookie), std::string_view(bytes, size))) {
        errno = error;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int closeDescriptor(void* cookie) {
    return ::close(descriptorIn(cookie));
}

// A stream that writes to the descriptor and closes it when closed; null, with errno, if none.
std::FILE* streamOver(int descriptor) {
    constexpr cookie_io_functions_t kWriteOnly = {
        .read = nullptr, .write = writeToDescriptor, .seek = nullptr, .close = closeDescriptor};
    return ::fopencookie(reinterpret_cast<void*>(std::intptr_t{descriptor}), "wb", kWriteOnly);
}

std::FILE* streamOn(int descriptor, const fs::path& target) {
    std::FILE* stream = streamOver(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        failWriting(target, error);
    }
    return stream;
}

// The names in the folder that are anything but a regular file (symlinks, folders, pipes,
// devices, or of a type the listing does not say), sorted; none if it cannot be listed. Read once
// when the run writes a second file into a folder that is there, it spares each a look at its name:
// a name that appears later is found at the commit, as it would be after any look.
std::optional<std::vector<std::string>> irregularNamesIn(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    DIR* listing = ::fdopendir(descriptor);
    if (listing == nullptr) {
        ::close(descriptor);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG) {
            names.emplace_back(entry->d_name);
        }
    }
    const bool whole = errno == 0;
    ::closedir(listing);
    if (!whole) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

OutputFile::OutputFile(fs::path target, fs::path written, std::unique_ptr<char[]> buffer,
                       std::size_t staging, std::string stagedName, std::string placedName,
                       std::FILE* stream, int descriptor, bool direct)
    : target_(std::move(target)),
      written_(std::move(written)),
      buffer_(std::move(buffer)),
      staging_(staging),
      stagedName_(std::move(stagedName)),
      placedName_(std::move(placedName)),
      stream_(stream),
      descriptor_(descriptor),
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
    if (bytes.size() >= kDirectWriteBytes) {
        if (std::fflush(stream_.get()) != 0) {
            fail(std::strerror(errno));
        }
        if (const int error = writeAll(descriptor_, bytes)) {
            fail(std::strerror(error));
        }
        return;
    }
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
        ::unlinkat(staging_[file.staging].descriptor, file.stagedName.c_str(), 0);
    }
    removeStagingFolders();
    for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
}

void OutputRun::createFolders(const fs::path& folder) {
    const fs::path key = folderKey(folder);
    if (const auto staging = stagingOf(key); staging && staging_[*staging].whole) {
        return;
    }
    std::vector<fs::path> missing;
    struct stat status {};
    for (fs::path at = key; !at.empty() && ::stat(at.c_str(), &status) != 0;
         at = at.parent_path()) {
        if (errno != ENOENT) {
            break;
        }
        missing.push_back(at);
        if (at == at.parent_path()) {
            break;
        }
    }
    if (!missing.empty()) {
        // The parents are made now; the folder itself is staged.
        for (auto at = missing.rbegin(); at + 1 != missing.rend(); ++at) {
            makeFolder(*at);
        }
        stageWholeFolder(key, folder);
        return;
    }
    if (::stat(folder.c_str(), &status) != 0) {
        throw WriteError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw WriteError("cannot create " + folder.string() + ": " + std::strerror(ENOTDIR));
    }
}

void OutputRun::makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), kNewFolderMode) == 0) {
        createdFolders_.push_back(folder);
    } else if (errno != EEXIST) {
        // Another run may have made it meanwhile; then it is not this run's to remove.
        throw WriteError("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
}

void OutputRun::stageWholeFolder(const fs::path& key, const fs::path& named) {
    const fs::path parent = key.has_parent_path() ? key.parent_path() : fs::path(".");
    staging_.reserve(staging_.size() + 1);
    std::string path = (parent / kStagingName).string();
    if (::mkdtemp(path.data()) == nullptr) {
        throw WriteError("cannot create " + named.string() + ": " + std::strerror(errno));
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int parentDescriptor =
        descriptor < 0 ? -1 : ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentDescriptor < 0) {
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        ::rmdir(path.c_str());
        throw WriteError("cannot create " + named.string() + ": " + std::strerror(error));
    }
    // Staged private to its owner; at the commit it takes the mode mkdir would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    staging_.push_back({.folder = key,
                        .path = path,
                        .folderDescriptor = parentDescriptor,
                        .descriptor = descriptor,
                        .whole = true,
                        .folderMode = kNewFolderMode & ~mask});
}

OutputFile OutputRun::create(const fs::path& target, Dash dash) {
    if (dash == Dash::kIsStandardOutput && target == "-") {
        const int descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            failWriting(kStandardOutputName, errno);
        }
        return OutputFile(kStandardOutputName, "/dev/stdout", nullptr, 0, {}, {},
                          streamOn(descriptor, kStandardOutputName), descriptor, true);
    }
    // A name the listing of its folder shows to be a regular file or nothing needs no look.
    if (const std::optional<std::size_t> staging = listedStagingFor(target)) {
        return stage(target, *staging, target.filename().string());
    }
    const Landing landing = landingOf(target);
    // Through links the kernel follows them too: /proc's links to pipes and terminals
    // (/dev/stdout) name no path that landingOf could follow. A name that is no link is as
    // landingOf found it.
    struct stat status = landing.status;
    int statError = landing.error;
    if (landing.throughLinks) {
        statError = ::stat(target.c_str(), &status) == 0 ? 0 : errno;
    }
    if (statError == 0) {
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
            return OutputFile(target, target, nullptr, 0, {}, {}, streamOn(descriptor, target),
                              descriptor, true);
        }
    } else if (statError != ENOENT) {
        failWriting(target, statError);
    }
    // A regular file, or nothing yet: through symlinks, the file where they lead is replaced (or
    // made) and the links stay.
    const std::size_t staging = stagingFor(folderKey(landing.path.parent_path()), target);
    return stage(target, staging, landing.path.filename().string());
}

OutputFile OutputRun::stage(const fs::path& target, std::size_t staging, std::string placedName) {
    // In a whole staged folder a file has its own name; written twice, the later one counts.
    // Only a name finished before is looked for among the finished files: a run of many files
    // would otherwise go through them all for each.
    const bool whole = staging_[staging].whole;
    if (whole && staging_[staging].finishedNames.erase(placedName) != 0) {
        std::erase_if(finished_, [&](const Finished& file) {
            return file.staging == staging && file.stagedName == placedName &&
                   ::unlinkat(staging_[staging].descriptor, placedName.c_str(), 0) == 0;
        });
    }
    // A name of its own, made afresh should another run's be in the way. The mode is what
    // open() gives in the folder, as for the file the commit puts in place.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    std::string stagedName;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        if (!whole && (runTag_.empty() || attempt > 0)) {
            runTag_ = randomTag();
        }
        stagedName = whole ? placedName
                           : std::string(kTemporaryPrefix) + runTag_ + "-" +
                                 std::to_string(++stagedFiles_) + std::string(kTemporarySuffix);
        descriptor =
            ::openat(staging_[staging].descriptor, stagedName.c_str(), kFlags, kNewFileMode);
        if (descriptor < 0 && (whole || errno != EEXIST || attempt == kTemporaryAttempts)) {
            failWriting(target, errno);
        }
    }
    std::FILE* stream = streamOver(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        ::unlinkat(staging_[staging].descriptor, stagedName.c_str(), 0);
        failWriting(target, error);
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(kStagedBufferBytes);
    ::setvbuf(stream, buffer.get(), _IOFBF, kStagedBufferBytes);
    fs::path written = staging_[staging].path / stagedName;
    return OutputFile(target, std::move(written), std::move(buffer), staging, std::move(stagedName),
                      std::move(placedName), stream, descriptor, false);
}

std::optional<std::size_t> OutputRun::stagingOf(const fs::path& folder) const {
    // A whole staged folder first: another run may have made the real one meanwhile.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < staging_.size(); ++i) {
        if (staging_[i].folder == folder && (!found || staging_[i].whole)) {
            found = i;
            if (staging_[i].whole) {
                break;
            }
        }
    }
    return found;
}

std::size_t OutputRun::stagingFor(const fs::path& folder, const fs::path& target) {
    if (const auto staging = stagingOf(folder)) {
        return *staging;
    }
    staging_.reserve(staging_.size() + 1);
    const int descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        failWriting(target, errno);
    }
    staging_.push_back({.folder = folder,
                        .path = folder,
                        .folderDescriptor = descriptor,
                        .descriptor = descriptor,
                        .irregularNames = std::nullopt,
                        .listed = false});
    return staging_.size() - 1;
}

std::optional<std::size_t> OutputRun::listedStagingFor(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    const std::optional<std::size_t> found = stagingOf(folderKey(target.parent_path()));
    if (!found) {
        return std::nullopt;
    }
    Staging& staging = staging_[*found];
    // Listed for the folder's second file: a run of one file has no use for it.
    if (!staging.listed) {
        staging.listed = true;
        staging.irregularNames = irregularNamesIn(staging.folder);
    }
    if (!staging.irregularNames ||
        std::binary_search(staging.irregularNames->begin(), staging.irregularNames->end(),
                           name.string())) {
        return std::nullopt;
    }
    return found;
}

void OutputRun::removeStagingFolders() {
    for (Staging& staging : staging_) {
        ::close(staging.descriptor);
        if (staging.whole) {
            ::close(staging.folderDescriptor);
            if (!staging.placed) {
                ::rmdir(staging.path.c_str());
            }
        }
    }
    staging_.clear();
}

void OutputRun::placeWhole(Staging& staging) {
    const std::string name = staging.folder.filename().string();
    const auto fail = [&staging](int error) {
        throw WriteError("cannot create " + staging.folder.string() + ": " + std::strerror(error));
    };
    if (::fchmod(staging.descriptor, staging.folderMode) != 0) {
        fail(errno);
    }
    const std::string stagedName = fs::path(staging.path).filename().string();
    if (::renameat2(staging.folderDescriptor, stagedName.c_str(), staging.folderDescriptor,
                    name.c_str(), RENAME_NOREPLACE) == 0) {
        staging.placed = true;
        return;
    }
    if (errno != EEXIST) {
        fail(errno);
    }
    // Made meanwhile, by another run or anyone else: the files go into it, if it is a folder.
    const int into = ::openat(staging.folderDescriptor, name.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (into < 0) {
        fail(errno == ELOOP ? ENOTDIR : errno);
    }
    const std::size_t index = static_cast<std::size_t>(&staging - staging_.data());
    for (const Finished& file : finished_) {
        if (file.staging == index && ::renameat(staging.descriptor, file.stagedName.c_str(), into,
                                                file.placedName.c_str()) != 0) {
            const int error = errno;
            ::close(into);
            failWriting(file.target, error);
        }
    }
    ::close(into);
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
        if (staging_[file.staging_].whole) {
            staging_[file.staging_].finishedNames.insert(file.stagedName_);
        }
        finished_.push_back({file.staging_, std::move(file.stagedName_),
                             std::move(file.placedName_), file.target_});
    }
}

void OutputRun::commit() {
    for (const Finished& file : finished_) {
        const Staging& staging = staging_[file.staging];
        if (staging.whole) {
            continue;
        }
        if (::renameat(staging.descriptor, file.stagedName.c_str(), staging.folderDescriptor,
                       file.placedName.c_str()) != 0) {
            failWriting(file.target, errno);
        }
    }
    for (Staging& staging : staging_) {
        if (staging.whole) {
            placeWhole(staging);
        }
    }
    committed_ = true;
    removeStagingFolders();
}

void writeWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes, Dash dash) {
    OutputRun run;
    OutputFile file = run.create(target, dash);
    file.write(bytes);
    run.finish(std::move(file));
    run.commit();
}

}  // namespace tav0lin
