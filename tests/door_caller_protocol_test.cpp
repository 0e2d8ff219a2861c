/*
 * Feeds the door's caller protocol raw terminal bytes at chosen times and checks the events and
 * replies that come out, then checks which picture tier and terminal modes follow from a
 * terminal's capabilities. Time is an argument to feed and next, so no test waits on a real clock.
 * Replies pile up in the protocol until cleared, so tests clear them between steps to see just the
 * new ones.
 */
#include "door/protocol/caller_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "door/pictures/picture_encoders.h"
#include "door/protocol/telnet.h"

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;
using Kind = CallerEvent::Kind;

const SteadyTime kStart = SteadyTime{} + std::chrono::hours{1};

// Drains the protocol until next has no event. Each call passes the same time, so an ESC still
// waiting stays inside and is not returned.
std::vector<CallerEvent> eventsAt(TerminalCallerProtocol& protocol, SteadyTime now) {
    std::vector<CallerEvent> events;
    while (const auto event = protocol.next(now)) {
        events.push_back(*event);
    }
    return events;
}

TEST(DoorCallerProtocol, KeysTheLoneEscAndCursorReportsComeOutAsEvents) {
    struct Case {
        std::string bytes;
        std::vector<CallerEvent> events;
    };
    const Case cases[] = {
        {"a", {{Kind::kKey, 'a'}}},
        // Enter as the PC's Enter, whichever line end the terminal sends.
        {"\r\n", {{Kind::kKey, '\r'}}},
        {"\n", {{Kind::kKey, '\r'}}},
        {"\x1B[12;40R", {{Kind::kCursorReport}}},
        // A cursor key, a private report and an answer to nothing asked: not acknowledgements.
        {"\x1B[A\x1B[?12;40R\x1B]11;rgb:0/0/0\x1B\\", {}},
    };
    // A fresh protocol for each case keeps an unfinished sequence or a CR awaiting its LF from
    // reaching the next one.
    for (const Case& c : cases) {
        TerminalCallerProtocol protocol(false);
        protocol.feed(c.bytes, kStart);
        EXPECT_EQ(eventsAt(protocol, kStart), c.events) << c.bytes;
    }
}

TEST(DoorCallerProtocol, AnEscWithNothingAfterItIsTheEscKeyOnceItsWaitIsOver) {
    TerminalCallerProtocol protocol(false);
    protocol.feed("\x1B", kStart);
    // ESC may be the start of a sequence, so at the time it arrives it is held back.
    EXPECT_EQ(eventsAt(protocol, kStart), std::vector<CallerEvent>{});
    ASSERT_TRUE(protocol.escapeDue());
    EXPECT_EQ(eventsAt(protocol, *protocol.escapeDue()),
              std::vector<CallerEvent>{{Kind::kLoneEscape}});
}

TEST(DoorCallerProtocol, TelnetIsOpenedStrippedAnsweredAndEscapedOnTheWayOut) {
    TerminalCallerProtocol protocol(true);
    EXPECT_EQ(protocol.replies(), telnetGreeting());
    protocol.clearReplies();
    // The client agrees to binary both ways and asks for an option the door refuses, between
    // two keys and a doubled 0xFF.
    const std::string received =
        std::string("a\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x18", 10) + "b\xFF\xFF";
    // The commands are DO 0, WILL 0 and DO 24; the length 10 is given because the zero bytes would
    // end a plain literal.
    protocol.feed(received, kStart);
    const auto events = eventsAt(protocol, kStart);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (CallerEvent{Kind::kKey, 'a'}));
    EXPECT_EQ(events[1], (CallerEvent{Kind::kKey, 'b'}));
    EXPECT_EQ(events[2], (CallerEvent{Kind::kKey, 0xFF}));
    // The client's agreement to binary needs no reply; DO 24 is answered with WONT 24, FF FC 18.
    EXPECT_EQ(protocol.replies(), std::string("\xFF\xFC\x18", 3));
    std::string out;
    // 0xFF is doubled so that the client does not read it as a telnet command. Outside binary mode
    // a bare CR would need a NUL after it.
    protocol.appendForLink(std::string("\xFF\r", 2), out);
    EXPECT_EQ(out, std::string("\xFF\xFF\r", 3)) << "binary agreed: a bare CR stays bare";
}

TEST(DoorCallerProtocol, WhileTheProbeRunsItTakesTheRepliesAndItsRoundsAreOwedToTheTerminal) {
    // XTerm(379) as `xterm -ti vt340 -geometry 132x50`, as the probe's own tests record it.
    TerminalCallerProtocol protocol(false);
    TerminalProbe probe(TextEncoding::kCp437);
    protocol.startProbe(probe, kStart);
    // The 7 has its own literal because \x1B7 would be read as one hex escape. Sending the cursor
    // to 255;255 stops it at the last cell, so the position report gives the screen size.
    EXPECT_TRUE(
        protocol.replies().starts_with("\x1B"
                                       "7\x1B[255;255H\x1B[6n"));
    protocol.clearReplies();
    protocol.feed("\x1B[50;132R\x1B[?63;1;2;4;6;9;15;16;22;28c", kStart + 10ms);
    EXPECT_EQ(eventsAt(protocol, kStart + 10ms), std::vector<CallerEvent>{})
        << "the probe's cursor report is no frame's";
    EXPECT_TRUE(protocol.replies().starts_with("\x1B[>c")) << "the next round";
    protocol.clearReplies();
    // The device attributes reply, ending in c, closes this round as it did the first. 792;650 is
    // the sixel area in pixels, enough room for the picture.
    protocol.feed(
        "\x1B[>19;379;0c\x1BP1$r0;38:2::1:2:3m\x1B\\\x1B]4;255;rgb:eeee/eeee/eeee\x1B\\"
        "\x1B[?2;0;792;650S\x1B[?1;0;1024S\x1B[?63;1;2;4;6;9;15;16;22;28c",
        kStart + 20ms);
    EXPECT_EQ(eventsAt(protocol, kStart + 20ms), std::vector<CallerEvent>{});
    ASSERT_TRUE(probe.finished());
    protocol.endProbe();
    // The same kind of report the probe took above is an event again once endProbe has run.
    protocol.feed("\x1B[1;1R", kStart + 30ms);
    EXPECT_EQ(eventsAt(protocol, kStart + 30ms), std::vector<CallerEvent>{{Kind::kCursorReport}});

    const TerminalCapabilities& terminal = probe.capabilities();
    const GraphicsTier tier = chooseGraphicsTier(terminal, std::nullopt);
    EXPECT_EQ(tier, GraphicsTier::kSixel);
    EXPECT_EQ(drawnTier(tier, terminal), GraphicsTier::kSixel);
}

TEST(DoorPictureEncoders, ASixelTierWithoutRoomFallsBackToTheBestTextTier) {
    TerminalCapabilities terminal;
    terminal.sixel = true;
    terminal.trueColour = true;
    EXPECT_EQ(drawnTier(GraphicsTier::kSixel, terminal), GraphicsTier::kTrueColour)
        << "no pixel size given";
    terminal.geometry.pixelWidth = 300;
    terminal.geometry.pixelHeight = 180;
    EXPECT_EQ(drawnTier(GraphicsTier::kSixel, terminal), GraphicsTier::kTrueColour)
        << "smaller than the picture";
    terminal.geometry.pixelWidth = 640;
    terminal.geometry.pixelHeight = 384;
    EXPECT_EQ(drawnTier(GraphicsTier::kSixel, terminal), GraphicsTier::kSixel);
    EXPECT_EQ(drawnTier(GraphicsTier::kColours16, terminal), GraphicsTier::kColours16);
}

TEST(DoorPictureEncoders, SixteenColoursSwitchIceColoursOnOnlyWhereTheTerminalHasThem) {
    TerminalCapabilities terminal;
    const auto plain = makeFrameEncoder(GraphicsTier::kColours16, terminal);
    EXPECT_EQ(plain->modesOn(), "");
    EXPECT_EQ(plain->modesOff(), "");
    // Set before the second encoder is made, since the encoder gets the capabilities when it is
    // made.
    terminal.iceColours = true;
    const auto ice = makeFrameEncoder(GraphicsTier::kColours16, terminal);
    // CTerm's bright backgrounds, CSI ? 33 h, and back.
    EXPECT_EQ(ice->modesOn(), "\x1B[?33h");
    EXPECT_EQ(ice->modesOff(), "\x1B[?33l");
    // Every encoder's buffers are obtained before the frames: its largest frame is known.
    EXPECT_GT(ice->largestFrameBytes(), 0u);
}

}  // namespace
}  // namespace tav0lin::door
