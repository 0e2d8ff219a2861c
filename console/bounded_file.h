#pragma once

// Reading a file a user or another process may have put anything at: a FIFO, a device, a
// directory, a link to /dev/zero or a file far too large for what it should be.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tav0lin {

// Why a file was not read whole.
enum class FileFault : std::uint8_t {
    kNone,
    kOpen,        // it could not be opened (`error` says why; ELOOP for a refused link)
    kNotRegular,  // a FIFO, a device, a directory or a socket
    kTooLarge,    // over the bound, or grown over it while read
    kRead,        // a read failed (`error` says why)
};

// A file as the bounded read found it: its bytes, or the fault and its errno.
struct BoundedFile {
    std::vector<std::uint8_t> bytes;
    FileFault fault = FileFault::kNone;
    int error = 0;
};

// Whether a symbolic link as the path's last part is followed.
enum class FinalLink : std::uint8_t { kFollow, kRefuse };

// A regular file's bytes, at most `maxBytes` of them. It is opened without blocking (a FIFO does
// not wait for a writer, a device's open does not stall) and refused unless regular before
// anything is read; memory grows with the file as it is, never past the bound.
BoundedFile readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes,
                            FinalLink link = FinalLink::kFollow);

}  // namespace tav0lin
