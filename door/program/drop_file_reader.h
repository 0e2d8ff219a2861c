#pragma once

// The drop file read from where the BBS left it, and the connection it names checked.

#include <filesystem>

#include "door/protocol/drop_file.h"

namespace tav0lin::door {

// Reads and parses the file at `path`. Throws DropFileError for a file that cannot be read or is
// larger than kDropFileMaxBytes, with the reason.
DropFile readDropFile(const std::filesystem::path& path);

// Checks that `descriptor` (line 2 of a telnet DOOR32.SYS) can carry the call: an open stream
// socket connected to a peer. Throws DropFileError "DOOR32.SYS line 2: descriptor 7 is not open
// (Bad file descriptor)", "... is not a socket", "... is not a stream socket", "... is a
// listening socket" or "... is not connected".
void requireSocket(int descriptor);

}  // namespace tav0lin::door
