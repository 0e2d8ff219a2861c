/*
 * Runs the telnet filter over literal byte strings and checks the data that is left and the
 * replies owed to the client. Most tests go through filterAll, which cuts the input into reads of
 * a chosen size, so a command can arrive whole or split at a byte boundary. Negotiation state
 * lives in the TelnetInput: calls on one object continue one connection. A new object already
 * counts the door's greeting as sent, so a client's agreement to it, or its refusal, must draw no
 * reply.
 */
#include "door/protocol/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tav0lin::door {
namespace {

using namespace std::string_literals;

// What the door's read loop gets from the filter: the data, and the replies it sends.
struct Filtered {
    std::string data;
    std::string replies;
};

// Feeds `received` in pieces of `pieceBytes` (a read at a time), filtering each piece in place
// and sending the replies after every call, as the door does.
Filtered filterAll(TelnetInput& telnet, std::string_view received, std::size_t pieceBytes) {
    Filtered out;
    while (!received.empty()) {
        // A copy, because the filter writes into its input while `received` may view a literal.
        // substr stops at the end, so the last piece can be shorter than pieceBytes: 5 bytes in
        // pieces of 3 give 3, then 2.
        std::string piece(received.substr(0, pieceBytes));
        received.remove_prefix(piece.size());
        std::string_view rest = piece;
        // One call may stop before the piece ends, when its replies need sending first. The loop
        // goes on from what was consumed, so it ends only if the calls make progress.
        while (!rest.empty()) {
            // In place: the data is written over the bytes it came from.
            std::span<char> buffer(const_cast<char*>(rest.data()), rest.size());
            const TelnetFiltered done = telnet.filter(rest, buffer);
            // Holding more data than was consumed would mean that input not yet read had been
            // overwritten.
            EXPECT_LE(done.dataSize, done.consumed);
            out.data.append(buffer.data(), done.dataSize);
            out.replies += telnet.replies();
            telnet.clearReplies();
            rest.remove_prefix(done.consumed);
        }
    }
    return out;
}

// The braces build the string from exactly three chars, so option 0 becomes a real NUL byte rather
// than an end of string. The casts are needed because braces refuse narrowing from std::uint8_t.
std::string command(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(kTelnetIac), static_cast<char>(verb), static_cast<char>(option)};
}

// The s suffix keeps the literal's full length. Built from a plain char pointer, the string would
// stop at the first \x00, after eight bytes.
const std::string kSynctermGreeting =
    "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x01"s;

TEST(DoorTelnet, GreetingAsksForEchoGoAheadsOffAndBinaryBothWays) {
    EXPECT_EQ(telnetGreeting(), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"s);
}

TEST(DoorTelnet, OutputEscaping) {
    struct Case {
        std::string data;
        TelnetText text;
        std::string sent;
    };
    // 0xff is doubled in both modes, but only network virtual terminal text puts a NUL after a CR
    // that no LF follows. In the last case the first CR is followed by another CR and gets the
    // NUL, the second has its LF and stays. Literals are split before "b" because a hex escape
    // would swallow it as a digit.
    const Case cases[] = {
        {"", TelnetText::kBinary, ""},
        {"\xff", TelnetText::kBinary, "\xff\xff"},
        {"a\xff\xff"
         "b",
         TelnetText::kBinary,
         "a\xff\xff\xff\xff"
         "b"},
        {"\r", TelnetText::kBinary, "\r"},
        {"\r\x1b[0m", TelnetText::kBinary, "\r\x1b[0m"},
        {"\r", TelnetText::kNetworkVirtualTerminal, "\r\0"s},
        {"bye\r\n", TelnetText::kNetworkVirtualTerminal, "bye\r\n"},
        {"\r\r\n\xff", TelnetText::kNetworkVirtualTerminal, "\r\0\r\n\xff\xff"s},
    };
    for (const auto& c : cases) {
        std::string out = "kept";
        appendTelnetEscaped(c.data, c.text, out);
        EXPECT_EQ(out, "kept" + c.sent) << testing::PrintToString(c.data);
    }
}

// A doubled 0xff stands for one byte of data, and inside a subnegotiation it must not end it: in
// the case with \x50, the pair before \x18 is skipped and only the later \xff\xf0 lets "2"
// through.
TEST(DoorTelnet, FilterStripsCommandsAcrossReadsOfAnySize) {
    struct Case {
        std::string received;
        std::string data;
    };
    // After SyncTERM's negotiation, so both sides are binary and CR passes as it is.
    const Case binary[] = {
        {"abc", "abc"},
        {"a\xff\xfb\x18"
         "b\xff\xfe\x05"
         "c",
         "abc"},
        {"\xff\xf1\xff\xf9\xff\xf4x\xff\xf0", "x"},
        {"\xff\xff", "\xff"},
        {"a\xff\xff\xff\xff"
         "b",
         "a\xff\xff"
         "b"},
        {"1\xff\xfa\x18\x00xterm\xff\xf0"
         "2"s,
         "12"},
        {"1\xff\xfa\x1f\x00\x50\xff\xff\x18\xff\xf0"
         "2"s,
         "12"},
        {"\xff\xfa\x18\x01\xff\xf0\xff\xfa\x1f\xff\xf0ok", "ok"},
        // A command inside a subnegotiation ends it.
        {"\xff\xfa\x18junk\xff\xfb\x18"
         "after",
         "after"},
        {"\r\0\r\n"s, "\r\0\r\n"s},
    };
    for (const std::size_t pieceBytes : {1u, 2u, 3u, 4096u}) {
        for (const auto& c : binary) {
            TelnetInput telnet;
            filterAll(telnet, kSynctermGreeting, 4096);
            // Stops here if binary was not agreed, since the CR case below would then fail for
            // another reason.
            ASSERT_TRUE(telnet.clientSendsBinary());
            EXPECT_EQ(filterAll(telnet, c.received, pieceBytes).data, c.data)
                << testing::PrintToString(c.received) << " in pieces of " << pieceBytes;
        }
    }
    // Before the client agrees to binary it sends NVT text: CR NUL and CR LF are a CR.
    const Case text[] = {
        {"a\r\0b"s, "a\rb"},      {"a\r\nb", "a\rb"}, {"\r\r\0\r\n"s, "\r\r\r"},
        {"\r\xff\xff", "\r\xff"}, {"\rx", "\rx"},
    };
    for (const std::size_t pieceBytes : {1u, 4096u}) {
        for (const auto& c : text) {
            // No greeting is fed, so the client still sends text. In pieces of one byte the CR and
            // its NUL or LF come in different reads, so the filter must remember the CR.
            // "\r\r\0\r\n" gives three: a bare CR, then two pairs folded to one CR each.
            TelnetInput telnet;
            EXPECT_EQ(filterAll(telnet, c.received, pieceBytes).data, c.data)
                << testing::PrintToString(c.received) << " in pieces of " << pieceBytes;
        }
    }
}

TEST(DoorTelnet, SynctermAgreesToEverythingAndNothingIsAnswered) {
    TelnetInput telnet;
    const Filtered got = filterAll(telnet, kSynctermGreeting + "k", 4096);
    EXPECT_EQ(got.data, "k");
    EXPECT_EQ(got.replies, "");
    EXPECT_TRUE(telnet.clientSendsBinary());
    EXPECT_TRUE(telnet.serverSendsBinary());
    EXPECT_EQ(telnet.outputText(), TelnetText::kBinary);

    // Repeating an agreed state gets no answer; turning it off is confirmed, once.
    EXPECT_EQ(filterAll(telnet, command(kTelnetDo, kTelnetOptionBinary), 1).replies, "");
    // DO and DONT govern what the door sends, WILL and WONT what the client sends. The two
    // directions are turned off separately, each with its own confirmation.
    EXPECT_EQ(filterAll(telnet, command(kTelnetDont, kTelnetOptionBinary), 1).replies,
              command(kTelnetWont, kTelnetOptionBinary));
    EXPECT_EQ(telnet.outputText(), TelnetText::kNetworkVirtualTerminal);
    EXPECT_EQ(filterAll(telnet, command(kTelnetDont, kTelnetOptionBinary), 1).replies, "");
    EXPECT_EQ(filterAll(telnet, command(kTelnetWont, kTelnetOptionBinary), 1).replies,
              command(kTelnetDont, kTelnetOptionBinary));
    EXPECT_FALSE(telnet.clientSendsBinary());
}

TEST(DoorTelnet, ClientThatRefusesEverything) {
    TelnetInput telnet;
    const std::string refusals = command(kTelnetDont, kTelnetOptionEcho) +
                                 command(kTelnetDont, kTelnetOptionSuppressGoAhead) +
                                 command(kTelnetWont, kTelnetOptionSuppressGoAhead) +
                                 command(kTelnetDont, kTelnetOptionBinary) +
                                 command(kTelnetWont, kTelnetOptionBinary);
    // Refusals of what we asked are never answered: answering them is how negotiations loop.
    EXPECT_EQ(filterAll(telnet, refusals, 4096).replies, "");
    EXPECT_EQ(filterAll(telnet, refusals, 1).replies, "");
    EXPECT_FALSE(telnet.clientSendsBinary());
    EXPECT_FALSE(telnet.serverSendsBinary());
    EXPECT_EQ(filterAll(telnet, "y\r\0"s, 1).data, "y\r");

    // A later request for an option we support is agreed to.
    EXPECT_EQ(filterAll(telnet, command(kTelnetWill, kTelnetOptionBinary), 4096).replies,
              command(kTelnetDo, kTelnetOptionBinary));
    EXPECT_TRUE(telnet.clientSendsBinary());
}

TEST(DoorTelnet, UnsupportedOptionsAreRefusedOnce) {
    TelnetInput telnet;
    const std::uint8_t terminalType = 24;
    const std::uint8_t windowSize = 31;
    const std::uint8_t status = 5;
    // Four commands but three replies: DO echo only accepts what the greeting offered.
    const std::string asks = command(kTelnetWill, terminalType) + command(kTelnetWill, windowSize) +
                             command(kTelnetDo, status) + command(kTelnetDo, kTelnetOptionEcho);
    EXPECT_EQ(filterAll(telnet, asks, 4096).replies, command(kTelnetDont, terminalType) +
                                                         command(kTelnetDont, windowSize) +
                                                         command(kTelnetWont, status));
    EXPECT_EQ(filterAll(telnet, asks, 1).replies, "");
    EXPECT_EQ(filterAll(telnet, command(kTelnetWont, terminalType), 1).replies, "");
}

TEST(DoorTelnet, RepliesBeyondTheQueueWaitForTheNextCall) {
    TelnetInput telnet;
    std::string asks;
    for (int option = 0; option < 256; ++option) {
        asks += command(kTelnetWill, static_cast<std::uint8_t>(option));
    }
    std::string expected;
    // The client's WILL for binary and go-ahead suppression answers requests the greeting made, so
    // those two get no reply. The other 254 are refused, echo among them, because the door offers
    // to echo but never asks the client to.
    for (int option = 0; option < 256; ++option) {
        if (option != kTelnetOptionBinary && option != kTelnetOptionSuppressGoAhead) {
            expected += command(kTelnetDont, static_cast<std::uint8_t>(option));
        }
    }
    // All 771 bytes go in as one read, so a full reply queue has to stop the filter partway, and
    // no refusal may be lost or reordered when it resumes.
    const Filtered got = filterAll(telnet, asks + "end", asks.size() + 3);
    EXPECT_EQ(got.replies, expected);
    EXPECT_EQ(got.data, "end");
}

TEST(DoorTelnet, EndlessSubnegotiationIsDiscardedAsItStreams) {
    TelnetInput telnet;
    EXPECT_EQ(filterAll(telnet, "a\xff\xfa\x18", 4096).data, "a");
    const std::string flood(64 * 1024, 'x');
    for (int read = 0; read < 64; ++read) {
        ASSERT_EQ(filterAll(telnet, flood, flood.size()).data, "");
    }
    EXPECT_EQ(filterAll(telnet,
                        "\xff\xf0"
                        "b",
                        4096)
                  .data,
              "b");
}

TEST(DoorTelnet, GarbageNeverBreaksTheProtocol) {
    std::mt19937 random(1990);
    std::uniform_int_distribution<int> byte(0, 255);
    // Mostly IAC and the verbs, so that every state is reached.
    const std::array<std::uint8_t, 8> common = {255, 250, 240, 251, 252, 253, 254, 13};
    for (int run = 0; run < 20; ++run) {
        TelnetInput telnet;
        std::string garbage;
        for (int i = 0; i < 20'000; ++i) {
            // Half the picks choose from `common`, 16 of the 128 values for each entry; the other
            // half draw a fresh byte from the whole range.
            const int pick = byte(random);
            garbage += static_cast<char>(pick < 128 ? common[static_cast<std::size_t>(pick) % 8]
                                                    : byte(random));
        }
        const Filtered got = filterAll(telnet, garbage, 1 + static_cast<std::size_t>(run) * 97);
        ASSERT_EQ(got.replies.size() % 3, 0u);
        // A second identical refusal would mean that the filter forgot the first and could be
        // drawn into a loop. WONT and DONT for one option count apart, as they concern opposite
        // directions.
        std::set<std::pair<char, char>> refusals;
        for (std::size_t i = 0; i < got.replies.size(); i += 3) {
            ASSERT_EQ(static_cast<std::uint8_t>(got.replies[i]), kTelnetIac);
            const auto verb = static_cast<std::uint8_t>(got.replies[i + 1]);
            ASSERT_GE(verb, kTelnetWill);
            const auto option = static_cast<std::uint8_t>(got.replies[i + 2]);
            const bool supported = option == kTelnetOptionBinary || option == kTelnetOptionEcho ||
                                   option == kTelnetOptionSuppressGoAhead;
            if (!supported) {
                EXPECT_TRUE(verb == kTelnetWont || verb == kTelnetDont);
                EXPECT_TRUE(refusals.insert({got.replies[i + 1], got.replies[i + 2]}).second)
                    << "option " << int{option} << " refused twice";
            }
        }
        // Whatever state the garbage left, a byte, the end of a subnegotiation and data get
        // through.
        EXPECT_TRUE(filterAll(telnet, "x\xff\xf0\xff\xf1hello", 7).data.ends_with("hello"));
    }
}

}  // namespace
}  // namespace tav0lin::door
