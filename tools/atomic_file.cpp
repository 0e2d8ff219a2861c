/*
 * Writes to a ".partial" sibling and renames it over the target only after flush and close
 * succeed. The open handle marks an uncommitted file, which the destructor closes and deletes.
 */
#include "tools/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tav0lin {

AtomicFile::AtomicFile(std::filesystem::path path)
    : path_(std::move(path)), temporary_(path_.string() + ".partial") {
    file_.reset(std::fopen(temporary_.c_str(), "wb"));
    if (!file_) {
        fail(std::strerror(errno));
    }
}

AtomicFile::~AtomicFile() {
    if (file_) {
        file_.reset();
        removeTemporary();
    }
}

void AtomicFile::commit() {
    const bool written = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    // Saved at once, because fclose may change errno.
    const int writeErrno = errno;
    // Releasing the handle first keeps the destructor from closing it again.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!written || !closed) {
        const int reason = written ? errno : writeErrno;
        removeTemporary();
        fail(std::strerror(reason));
    }
    std::error_code error;
    std::filesystem::rename(temporary_, path_, error);
    if (error) {
        removeTemporary();
        fail(error.message());
    }
}

void AtomicFile::fail(const std::string& reason) const {
    throw std::runtime_error("cannot write " + path_.string() + ": " + reason);
}

void AtomicFile::removeTemporary() const {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    AtomicFile file(path);
    // The count is not tested here: a short write sets the stream's error flag, which commit()
    // checks.
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    file.commit();
}

}  // namespace tav0lin
