/*
 * Looks after a process's descriptors: keeps the standard three occupied, writes whole buffers and
 * closes what is owned. Write failures come back as errno values, and once broken pipes are
 * ignored a vanished reader shows up as EPIPE from writeAll.
 */
#include "console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tav0lin {

void openStandardDescriptors() {
    // Going upward matters: lower gaps are filled first, so the lowest free descriptor is the one
    // just found closed.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open() takes the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != -1 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

int writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    return writeAll(descriptor,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // No progress on a non-empty buffer would repeat forever, so it is returned as an error.
        if (written == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Moving a Descriptor onto itself works because release() has already left -1 here, so nothing is
// closed before the number is put back.
void Descriptor::reset(int descriptor) {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = descriptor;
}

}  // namespace tav0lin
