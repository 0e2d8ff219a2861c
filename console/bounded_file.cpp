/*
 * Reads a regular file into memory under a fixed size bound. The path is opened once, and the
 * checks and reads all use that descriptor: type and size first, then a loop that enlarges the
 * buffer until the file ends or the bound is passed.
 */
#include "console/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/console.h"

namespace tav0lin {

BoundedFile readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes,
                            FinalLink link) {
    BoundedFile file;
    // Drops whatever was read so far, so a fault never comes with partial content. The explicit
    // move is needed because a captured reference would otherwise be copied on return.
    const auto failed = [&file](FileFault fault, int error) {
        file.bytes = {};
        file.fault = fault;
        file.error = error;
        return std::move(file);
    };
    const int noFollow = link == FinalLink::kRefuse ? O_NOFOLLOW : 0;
    const Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (descriptor.get() < 0) {
        return failed(FileFault::kOpen, errno);
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        return failed(FileFault::kOpen, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(FileFault::kNotRegular, 0);
    }
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
        return failed(FileFault::kTooLarge, 0);
    }
    // Room for the size it has and one byte more, which tells a file that grew meanwhile; the
    // room grows from there, up to one byte past the bound.
    file.bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t length = 0;
    for (;;) {
        // With a bound of 100 and a 10-byte file that keeps growing, the buffer goes 11, 22, 44,
        // 88, 101; filling the 101st byte proves it too large. The extra byte at the start also
        // means doubling never begins from 0.
        if (length == file.bytes.size()) {
            if (length > maxBytes) {
                return failed(FileFault::kTooLarge, 0);
            }
            file.bytes.resize(std::min(2 * length, maxBytes + 1));
        }
        const ssize_t count =
            ::read(descriptor.get(), file.bytes.data() + length, file.bytes.size() - length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(FileFault::kRead, errno);
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    if (length > maxBytes) {
        return failed(FileFault::kTooLarge, 0);
    }
    file.bytes.resize(length);
    return file;
}

}  // namespace tav0lin
