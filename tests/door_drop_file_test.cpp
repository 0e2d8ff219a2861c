/*
 * Exercises three entry points for a caller's DOOR32.SYS: parseDropFile on text, readDropFile on a
 * path and requireSocket on a descriptor. One good sample text and its expected DropFile are the
 * base; the tests alter a line or a few fields and compare the whole result. Refusals arrive as
 * DropFileError, and its exact wording is part of what is checked. The disk and socket tests build
 * real files, a FIFO and sockets, because those checks depend on what the kernel reports.
 */
#include "door/program/drop_file_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tav0lin::door {
namespace {

using testing_tools::freshScratchFolder;

// Synchronet's file for a telnet caller, CR LF ends.
const std::string kTelnetFile =
    "2\r\n7\r\n38400\r\nSynchronet BBS 3.19\r\n12\r\nAda Lovelace\r\nada\r\n90\r\n45\r\n1\r\n"
    "3\r\n";

DropFile telnetFile() {
    DropFile file;
    file.connection = DoorConnection::kTelnet;
    file.descriptor = 7;
    file.baudRate = 38400;
    file.bbsName = "Synchronet BBS 3.19";
    file.userRecord = 12;
    file.realName = "Ada Lovelace";
    file.alias = "ada";
    file.securityLevel = 90;
    file.minutesLeft = 45;
    file.emulation = DoorEmulation::kAnsi;
    file.node = 3;
    return file;
}

TEST(DoorDropFile, ReadsEveryLine) {
    struct Case {
        const char* what;
        std::string text;
        DropFile file;
    };
    // Starts from the telnet sample, so the user record 12, the alias "ada" and the security level
    // 90 carry over, and the texts of the local rows must repeat them.
    DropFile local = telnetFile();
    local.connection = DoorConnection::kStandardStreams;
    local.descriptor = 0;
    local.baudRate = 0;
    local.bbsName = "Mystic BBS";
    local.realName = "";
    // Emulation 4 and 65535 minutes are the highest values accepted; the refusal test covers 5 for
    // the emulation.
    local.emulation = DoorEmulation::kMaxGraphics;
    local.minutesLeft = 65535;
    local.node = 0;
    // Copied after local is complete, so it differs in handle and baud rate alone. Two rows expect
    // it: handle -1 gives kStandardStreams whether the comm type is 0 or 2, so -1 overrides a
    // telnet type.
    DropFile onStandardStreams = local;
    onStandardStreams.descriptor = -1;
    onStandardStreams.baudRate = 115200;
    const Case cases[] = {
        {"CR LF", kTelnetFile, telnetFile()},
        {"LF", "2\n7\n38400\nSynchronet BBS 3.19\n12\nAda Lovelace\nada\n90\n45\n1\n3\n",
         telnetFile()},
        {"no last line end",
         "2\r\n7\r\n38400\r\nSynchronet BBS 3.19\r\n12\r\nAda "
         "Lovelace\r\nada\r\n90\r\n45\r\n1\r\n3",
         telnetFile()},
        {"lines after the eleventh", kTelnetFile + "extra\r\nlines\r\n", telnetFile()},
        {"spaces around numbers",
         " 2\r\n\t7 \r\n38400\r\nSynchronet BBS 3.19\r\n12\r\nAda Lovelace\r\nada\r\n90\r\n45 "
         "\r\n1\r\n3\r\n",
         telnetFile()},
        {"local, empty name, limits", "0\n0\n0\nMystic BBS\n12\n\nada\n90\n65535\n4\n0\n", local},
        {"local with an invalid socket (Synchronet's standard I/O)",
         "0\n-1\n115200\nMystic BBS\n12\n\nada\n90\n65535\n4\n0\n", onStandardStreams},
        {"telnet on standard streams (ENiGMA)",
         "2\r\n-1\r\n115200\r\nMystic BBS\r\n12\r\n\r\nada\r\n90\r\n65535\r\n4\r\n0\r\n",
         onStandardStreams},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ does not stop the loop, so one run reports each row that differs, labelled by
        // its description.
        EXPECT_EQ(parseDropFile(c.text), c.file) << c.what;
    }
}

TEST(DoorDropFile, RefusesWhatItCannotUse) {
    struct Case {
        std::string text;
        std::string message;
    };
    const auto withLine = [](int index, std::string_view line) {
        std::string text;
        std::size_t start = 0;
        for (int i = 0; i < 11; ++i) {
            const std::size_t end = kTelnetFile.find("\r\n", start);
            text += i == index ? std::string(line) : kTelnetFile.substr(start, end - start);
            text += "\r\n";
            start = end + 2;
        }
        return text;
    };
    const Case cases[] = {
        {"", "DOOR32.SYS has 0 lines; line 1 (comm type) is missing"},
        {"2\r\n", "DOOR32.SYS has 1 line; line 2 (comm handle) is missing"},
        {"2\r\n7\r\n38400\r\nBBS\r\n12\r\nAda\r\nada\r\n90\r\n",
         "DOOR32.SYS has 8 lines; line 9 (minutes left) is missing"},
        {withLine(0, "1"),
         "DOOR32.SYS line 1 (comm type): serial connections (1) are not supported; the door takes "
         "0 (local) or 2 (telnet)"},
        {withLine(0, "3"),
         "DOOR32.SYS line 1 (comm type): '3' is not a comm type: 0 (local) or 2 "
         "(telnet)"},
        {withLine(0, "telnet"),
         "DOOR32.SYS line 1 (comm type): 'telnet' is not a whole number 0..4294967295"},
        {withLine(1, "-2"),
         "DOOR32.SYS line 2 (comm handle): '-2' is not a whole number 0..1048576"},
        {withLine(1, "99999999999999999999"),
         "DOOR32.SYS line 2 (comm handle): '99999999999999999999' is not a whole number "
         "0..1048576"},
        {withLine(1, "1048577"),
         "DOOR32.SYS line 2 (comm handle): '1048577' is not a whole number 0..1048576"},
        {withLine(2, ""), "DOOR32.SYS line 3 (baud rate): '' is not a whole number 0..4294967295"},
        {withLine(4, "12a"),
         "DOOR32.SYS line 5 (user record): '12a' is not a whole number 0..4294967295"},
        {withLine(7, "65536"),
         "DOOR32.SYS line 8 (security level): '65536' is not a whole number 0..65535"},
        {withLine(8, "4 5"),
         "DOOR32.SYS line 9 (minutes left): '4 5' is not a whole number 0..65535"},
        {withLine(8, "+45"),
         "DOOR32.SYS line 9 (minutes left): '+45' is not a whole number 0..65535"},
        {withLine(9, "5"), "DOOR32.SYS line 10 (emulation): '5' is not a whole number 0..4"},
        {withLine(10, "\x1b[2J"),
         "DOOR32.SYS line 11 (node number): '\\x1B[2J' is not a whole number 0..65535"},
        {withLine(10,
                  "\xC2\x9B"
                  "2J\xFF"),
         "DOOR32.SYS line 11 (node number): '\\u009B2J\\xFF' is not a whole number 0..65535"},
        {withLine(10,
                  "\xE2\x80\xAE"
                  "12"),
         "DOOR32.SYS line 11 (node number): '\\u202E12' is not a whole number 0..65535"},
        {std::string(kDropFileMaxBytes + 1, '\n'), "DOOR32.SYS is larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        try {
            parseDropFile(c.text);
            // Reached only when the parser returns without throwing. PrintToString keeps control
            // bytes in the text from reaching the terminal raw.
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.text);
        } catch (const DropFileError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(DoorDropFile, ReadsTheFileFromDisk) {
    const auto folder = freshScratchFolder("door-drop-file");
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned to the reader.
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    };
    EXPECT_EQ(readDropFile(write("DOOR32.SYS", kTelnetFile)), telnetFile());
    // At the limit the text is parsed; one byte more and it is not read at all.
    const std::string padded =
        kTelnetFile + std::string(kDropFileMaxBytes - kTelnetFile.size(), 'x');
    // The sample ends in CR LF, so the padding forms a twelfth line, which the parser ignores; the
    // result therefore equals the unpadded one.
    EXPECT_EQ(readDropFile(write("limit.sys", padded)), telnetFile());

    // Turns the outcome into a string, so an unexpected success shows up as "accepted" in the
    // comparison.
    const auto failure = [](const std::filesystem::path& path) {
        try {
            readDropFile(path);
        } catch (const DropFileError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    const auto big = write("big.sys", padded + "x");
    // From disk the message also names the path, unlike the one parseDropFile gives for oversized
    // text.
    EXPECT_EQ(failure(big), "DOOR32.SYS '" + big.string() + "' is larger than 65536 bytes");
    const auto missing = folder / "missing.sys";
    EXPECT_EQ(failure(missing),
              "cannot open DOOR32.SYS '" + missing.string() + "': No such file or directory");
    // Nothing but a regular file is read: a FIFO would block the door until a writer came.
    const auto fifo = folder / "fifo.sys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory, a FIFO with no writer and a device whose data never ends: the last two could
    // hang the test if they were opened and read like ordinary files.
    for (const std::filesystem::path& other : {folder, fifo, std::filesystem::path("/dev/zero")}) {
        EXPECT_EQ(failure(other), "DOOR32.SYS '" + other.string() + "' is not a regular file");
    }
}

// Descriptors a BBS might hand over on line 2, and what the door makes of each: only a connected
// stream socket carries a call.
TEST(DoorDropFile, TheTelnetHandleMustBeAConnectedStreamSocket) {
    const auto failure = [](int descriptor) {
        try {
            requireSocket(descriptor);
        } catch (const DropFileError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    const auto tcp = [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); };
    // The zeroed address asks for port 0, so the kernel picks a free port. getsockname then writes
    // the real port back into the address, which the connect calls below need.
    const auto loopback = [](int descriptor) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return address;
    };
    std::vector<int> opened;
    const auto keep = [&opened](int descriptor) {
        opened.push_back(descriptor);
        return descriptor;
    };
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    keep(pair[0]);
    keep(pair[1]);
    const int listening = keep(tcp());
    sockaddr_in listeningAt = loopback(listening);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int connected = keep(tcp());
    ASSERT_EQ(::connect(connected, reinterpret_cast<sockaddr*>(&listeningAt), sizeof listeningAt),
              0);
    // One thread can play both ends: the kernel completes the connection into the listen queue, so
    // connect returns before accept is called.
    const int accepted = keep(::accept(listening, nullptr, nullptr));
    const int neverConnected = keep(tcp());
    const int udp = keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a datagram socket merely records a peer, so it succeeds with nobody listening on
    // that UDP port. It proves that having a peer is not enough; the socket type counts too.
    const int udpConnected = keep(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(
        ::connect(udpConnected, reinterpret_cast<sockaddr*>(&listeningAt), sizeof listeningAt), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    keep(pipe[0]);
    keep(pipe[1]);
    int gone[2];
    // Opened after all other descriptors and then closed, without going through keep. The kernel
    // hands out the lowest free number, so a socket created later in this test could take over
    // gone[0] and the row would no longer test a closed descriptor.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, gone), 0);
    ::close(gone[0]);
    ::close(gone[1]);

    struct Case {
        const char* what;
        int descriptor;
        std::string problem;  // after "DOOR32.SYS line 2: descriptor N"; empty when accepted
    };
    // Some rows fix which reason wins: the unconnected UDP socket is refused for its type, and the
    // listening socket for listening, though neither has a peer.
    const Case cases[] = {
        {"a connected local socket", pair[0], ""},
        {"the BBS's end of a TCP call", accepted, ""},
        {"the caller's end of a TCP call", connected, ""},
        {"a listening TCP socket", listening, " is a listening socket, not a caller's connection"},
        {"a TCP socket never connected", neverConnected,
         " is not connected (Transport endpoint is not connected)"},
        {"an unconnected UDP socket", udp,
         " is not a stream socket; the door needs the caller's telnet connection"},
        {"a connected UDP socket", udpConnected,
         " is not a stream socket; the door needs the caller's telnet connection"},
        {"a pipe", pipe[0], " is not a socket"},
        {"a closed descriptor", gone[0], " is not open (Bad file descriptor)"},
    };
    for (const Case& c : cases) {
        // Descriptor numbers vary from run to run, so the expected message is assembled here from
        // the actual number.
        EXPECT_EQ(failure(c.descriptor),
                  c.problem.empty()
                      ? "accepted"
                      : "DOOR32.SYS line 2: descriptor " + std::to_string(c.descriptor) + c.problem)
            << c.what;
    }
    for (const int descriptor : opened) {
        ::close(descriptor);
    }
}

}  // namespace
}  // namespace tav0lin::door
