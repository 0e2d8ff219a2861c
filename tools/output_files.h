#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tav0lin {

// A failure while writing, as one line: "cannot write PATH: reason".
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether "-" names standard output or a file called "-".
enum class Dash { kIsFile, kIsStandardOutput };

// One file being written for an OutputRun. A regular or new file is written under a unique
// temporary name, .tav0lin-XXXXXX.partial, beside its target (or beside the file the symlinks at
// it lead to); anything else that exists (a terminal, a pipe, a device, standard output) is
// written directly, never replaced. A symlink that another user made in a sticky world-writable
// folder is not followed unless that user owns the folder, as the kernel's protected_symlinks
// rule has it. Destroyed before OutputRun::finish, it removes its temporary.
class OutputFile {
  public:
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    std::FILE* stream() const { return stream_.get(); }
    // The name the user gave.
    const std::filesystem::path& target() const { return target_; }
    // Where the bytes go until the run commits: the temporary, or the target itself when it is
    // written directly. For a writer that opens its output by name.
    const std::filesystem::path& writtenPath() const { return written_; }
    // Whether writtenPath() is a temporary that the commit renames into place.
    bool isTemporary() const { return !direct_; }

    // Writes the bytes, throwing WriteError with the system's reason if that fails.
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
               std::filesystem::path placed, std::FILE* stream, bool direct);

    std::filesystem::path target_;
    std::filesystem::path written_;
    // Where the temporary is renamed to: the target, or the file a symlink at it points to.
    std::filesystem::path placed_;
    std::unique_ptr<std::FILE, Closer> stream_;
    bool direct_ = false;
};

// Everything one run of a tool writes. Finished files keep their temporary names until
// commit() renames them all into place, so a run that fails or is interrupted leaves nothing:
// unless committed, the destructor removes every temporary and every folder the run created,
// innermost first. Files that were there before are untouched until the commit replaces them.
class OutputRun {
  public:
    OutputRun() = default;
    ~OutputRun();
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    // Creates the folder and any missing parents. Throws WriteError.
    void createFolders(const std::filesystem::path& folder);
    // Starts writing a file. Throws WriteError.
    OutputFile create(const std::filesystem::path& target, Dash dash = Dash::kIsFile);
    // Flushes and closes the file, throwing WriteError with the system's reason if any of its
    // writes failed; the file then waits for commit().
    void finish(OutputFile file);
    // Renames every finished file into place; after this the run removes nothing.
    void commit();

  private:
    struct Finished {
        std::filesystem::path temporary;
        std::filesystem::path placed;
        std::filesystem::path target;
    };
    std::vector<Finished> finished_;
    std::vector<std::filesystem::path> createdFolders_;
    bool committed_ = false;
};

// One whole file, written and committed as a run of its own.
void writeWholeFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    Dash dash = Dash::kIsFile);

}  // namespace tav0lin
