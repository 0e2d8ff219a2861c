/*
 * Loads the drop file and checks the descriptor it names, turning each fault into a DropFileError
 * that says what is wrong. main reads the file first; callerOf then calls requireSocket for a
 * telnet connection, before anything is sent to the caller. The checks go from general to
 * particular, so the message names the first that fails.
 */
#include "door/program/drop_file_reader.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/bounded_file.h"
#include "text/printable.h"

namespace tav0lin::door {

DropFile readDropFile(const std::filesystem::path& path) {
    const std::string where = std::string(kDropFileName) + " " + tav0lin::quoted(path.string());
    const BoundedFile file = readBoundedFile(path, kDropFileMaxBytes);
    switch (file.fault) {
        case FileFault::kNone: break;
        case FileFault::kOpen:
            throw DropFileError("cannot open " + where + ": " + std::strerror(file.error));
        case FileFault::kNotRegular: throw DropFileError(where + " is not a regular file");
        case FileFault::kTooLarge:
            throw DropFileError(where + " is larger than " + std::to_string(kDropFileMaxBytes) +
                                " bytes");
        case FileFault::kRead:
            throw DropFileError("cannot read " + where + ": " + std::strerror(file.error));
    }
    // The view points into `file`, which ends with this function, so the parsed result must hold
    // copies of its text.
    return parseDropFile(
        std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
}

void requireSocket(int descriptor) {
    const std::string what =
        std::string(kDropFileName) + " line 2: descriptor " + std::to_string(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        throw DropFileError(what + " is not open (" + std::strerror(errno) + ")");
    }
    if (!S_ISSOCK(status.st_mode)) {
        throw DropFileError(what + " is not a socket");
    }
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        throw DropFileError(what +
                            " is not a stream socket; the door needs the caller's telnet "
                            "connection");
    }
    // getsockopt writes the size it used back into `length`, so it is set again before each call.
    length = sizeof listening;
    // A failed query is let through here: getpeername below still refuses a socket without a peer.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
        listening != 0) {
        throw DropFileError(what + " is a listening socket, not a caller's connection");
    }
    // Only the call's success matters; the address is not used.
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        throw DropFileError(what + " is not connected (" + std::strerror(errno) + ")");
    }
}

}  // namespace tav0lin::door
