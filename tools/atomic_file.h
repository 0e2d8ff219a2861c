#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace tav0lin {

// Writes a file through a temporary beside it, renamed into place by commit(), so a failure
// never leaves a partial file under the final name; destroyed without commit(), it leaves
// nothing. Failures throw std::runtime_error saying "cannot write PATH: reason".
class AtomicFile {
  public:
    explicit AtomicFile(std::filesystem::path path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* get() const { return file_.get(); }
    const std::filesystem::path& path() const { return path_; }

    void commit();

    // Throws the same error as the other failures, for a reason found by the writer.
    [[noreturn]] void fail(const std::string& reason) const;

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void removeTemporary() const;

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    std::unique_ptr<std::FILE, Closer> file_;
};

// The whole file in one go, through an AtomicFile.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tav0lin
