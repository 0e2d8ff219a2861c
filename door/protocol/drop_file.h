#pragma once

// DOOR32.SYS, the drop file a BBS writes for a 32-bit door: how the caller is connected, who
// they are and how long they may stay.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tav0lin::door {

// The file's name, as messages call it.
inline constexpr std::string_view kDropFileName = "DOOR32.SYS";
// A file this large is not a drop file; it is refused before it is read.
inline constexpr std::size_t kDropFileMaxBytes = 64 * 1024;
inline constexpr std::uint32_t kDropFileMaxDescriptor = 1 << 20;
inline constexpr std::uint32_t kDropFileMaxMinutes = 65'535;

// A DOOR32.SYS that cannot be used, or a connection it names that is not there. The message is
// one line, without a line end, naming the file's line and what is wrong with it.
struct DropFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the caller is connected, from lines 1 and 2: comm type 0 (local), and any comm type with
// the handle -1, an invalid socket, which BBSes write for a door they run on standard input and
// output (Synchronet with 0, ENiGMA½, which cannot share its sockets, with 2), is
// kStandardStreams; 2 with a descriptor is kTelnet. Serial lines (1) are not supported.
enum class DoorConnection : std::uint8_t {
    kStandardStreams,  // the door's standard input and output, the BBS speaking telnet
    kTelnet,           // a telnet socket the door speaks on itself, its descriptor on line 2
};

// Line 10.
enum class DoorEmulation : std::uint8_t { kAscii, kAnsi, kAvatar, kRip, kMaxGraphics };

struct DropFile {
    DoorConnection connection = DoorConnection::kStandardStreams;
    // The socket's descriptor for kTelnet; the file's number, unused, otherwise (-1 when it
    // said -1).
    int descriptor = 0;
    std::uint32_t baudRate = 0;
    std::string bbsName;
    std::uint32_t userRecord = 0;
    std::string realName;
    std::string alias;
    std::uint32_t securityLevel = 0;
    // What the caller has left; the door's run ends by then.
    std::uint32_t minutesLeft = 0;
    DoorEmulation emulation = DoorEmulation::kAnsi;
    std::uint32_t node = 0;
    bool operator==(const DropFile&) const = default;
};

// The file's text: eleven lines with CR LF or LF ends, the last one's optional; lines after the
// eleventh are ignored, as some BBSes add their own. Numbers may have spaces around them, names
// are kept as they stand. Throws DropFileError such as "DOOR32.SYS line 9 (minutes left): 'ten'
// is not a whole number 0..65535".
DropFile parseDropFile(std::string_view text);

}  // namespace tav0lin::door
