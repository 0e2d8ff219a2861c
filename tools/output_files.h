#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace tav0lin {

// A failure while writing, as one line: "cannot write PATH: reason".
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether "-" names standard output or a file called "-".
enum class Dash { kIsFile, kIsStandardOutput };

// One file being written for an OutputRun. A regular or new file is written under a short name of
// its own in the run's staging folder, .tav0lin-XXXXXX.partial, beside its target (or beside the
// file the symlinks at it lead to); anything else that exists (a terminal, a pipe, a device,
// standard output) is written directly, never replaced. A symlink that another user made in a
// sticky world-writable folder is not followed unless that user owns the folder, as the kernel's
// protected_symlinks rule has it. Destroyed before OutputRun::finish, it removes its temporary.
class OutputFile {
  public:
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    std::FILE* stream() const { return stream_.get(); }
    // The descriptor the stream writes to, owned by the stream.
    int descriptor() const { return descriptor_; }
    // The name the user gave.
    const std::filesystem::path& target() const { return target_; }
    // Where the bytes go until the run commits: the temporary, or the target itself when it is
    // written directly. For a writer that opens its output by name.
    const std::filesystem::path& writtenPath() const { return written_; }
    // Whether writtenPath() is a temporary that the commit renames into place.
    bool isTemporary() const { return !direct_; }

    // Writes the bytes, throwing WriteError with the system's reason if that fails. A large write
    // goes to the file at once, after what the stream holds.
    void write(std::span<const std::uint8_t> bytes) const;
    void write(std::span<const char> bytes) const;

    // Throws the WriteError for this file with the given reason.
    [[noreturn]] void fail(const std::string& reason) const;

  private:
    friend class OutputRun;
    struct Closer {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };
    OutputFile(std::filesystem::path target, std::filesystem::path written,
               std::unique_ptr<char[]> buffer, std::size_t staging, std::string stagedName,
               std::string placedName, std::FILE* stream, int descriptor, bool direct);

    std::filesystem::path target_;
    std::filesystem::path written_;
    // A staged file's stream buffer, large enough for a PNG frame to leave in one write.
    std::unique_ptr<char[]> buffer_;
    // The staging folder's place in the run, the name inside it, and the name in its folder the
    // file is renamed to: the target's, or that of the file a symlink at it points to.
    std::size_t staging_ = 0;
    std::string stagedName_;
    std::string placedName_;
    std::unique_ptr<std::FILE, Closer> stream_;
    int descriptor_ = -1;
    bool direct_ = false;
};

// Everything one run of a tool writes. Finished files wait in the run's private staging folders,
// one in each folder it writes into, until commit() renames them all into place, so a run that
// fails or is interrupted leaves nothing: unless committed, the destructor removes every staged
// file, the staging folders and every folder the run created, innermost first. Files that were
// there before are untouched until the commit replaces them. A staging folder is made once for the
// run, and a new file inside it gets its mode as open() gives it in the folder; a folder that was
// there is listed once, so a file costs little more than writing it: open, one write, close and
// its rename. A folder
// the run creates for its files is itself staged, its files under their own names, and the commit
// renames it into place whole; should another run have made it meanwhile, the files are renamed
// into it one by one.
class OutputRun {
  public:
    OutputRun() = default;
    ~OutputRun();
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    // Creates the folder and any missing parents; the folder itself, if missing, appears at the
    // commit. Throws WriteError.
    void createFolders(const std::filesystem::path& folder);
    // Starts writing a file. Throws WriteError.
    OutputFile create(const std::filesystem::path& target, Dash dash = Dash::kIsFile);
    // Flushes and closes the file, throwing WriteError with the system's reason if any of its
    // writes failed; the file then waits for commit().
    void finish(OutputFile file);
    // Renames every finished file into place; after this the run removes nothing.
    void commit();

  private:
    // A folder the run writes into, with the run's staging folder inside it; or, when whole, a
    // folder the run makes, staged beside where it goes.
    struct Staging {
        std::filesystem::path folder;
        std::filesystem::path path;
        int folderDescriptor = -1;  // the folder, or for a whole one the folder it goes into
        int descriptor = -1;
        bool whole = false;
        bool placed = false;      // renamed into place whole
        unsigned folderMode = 0;  // what mkdir would give it, for a whole one
        // For a folder that is there, the names in it that are no regular file, as listed when
        // the run wrote its second file into it (none if it could not be listed); a whole one
        // has none.
        std::optional<std::vector<std::string>> irregularNames = std::vector<std::string>{};
        bool listed = true;
        // For a whole one, the names of its finished files.
        std::unordered_set<std::string> finishedNames{};
    };
    struct Finished {
        std::size_t staging;  // in staging_
        std::string stagedName;
        std::string placedName;  // in the staging's folder
        std::filesystem::path target;
    };
    // The run's staging for the folder, the whole staged one if it has one.
    std::optional<std::size_t> stagingOf(const std::filesystem::path& folder) const;
    // The staging for the folder, made on first use. Throws WriteError naming the target.
    std::size_t stagingFor(const std::filesystem::path& folder,
                           const std::filesystem::path& target);
    // The staging of the target's folder, when the run has one whose listing shows that the name
    // is a regular file or nothing.
    std::optional<std::size_t> listedStagingFor(const std::filesystem::path& target);
    // Starts writing the target as placedName in the staging's folder. Throws WriteError.
    OutputFile stage(const std::filesystem::path& target, std::size_t staging,
                     std::string placedName);
    void removeStagingFolders();
    // Makes one folder of the run's. Throws WriteError.
    void makeFolder(const std::filesystem::path& folder);
    // Stages the missing folder, which appears at the commit. Throws WriteError.
    void stageWholeFolder(const std::filesystem::path& key, const std::filesystem::path& named);
    // Renames a whole staging folder into place, or failing that, its files into the folder
    // another run made meanwhile.
    void placeWhole(Staging& staging);

    std::vector<Staging> staging_;
    std::vector<Finished> finished_;
    std::vector<std::filesystem::path> createdFolders_;
    std::string runTag_;  // shared by the run's temporaries
    unsigned stagedFiles_ = 0;
    bool committed_ = false;
};

// One whole file, written and committed as a run of its own.
void writeWholeFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    Dash dash = Dash::kIsFile);

}  // namespace tav0lin
