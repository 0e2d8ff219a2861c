/*
 * Feeds terminal bytes with made-up times into TerminalInput and checks how they are sorted into
 * two queues, keys the caller typed and replies the terminal sent. The hard byte is ESC, which may
 * be the Esc key or the start of a sequence: only what follows it, or 100 ms without more,
 * decides. Time comes solely from the arguments of feed and advance, so no test sleeps. The
 * helpers keys and replies empty their queue, so later checks on the same object see only what
 * came since.
 */
#include "door/protocol/terminal_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Key = TerminalKey::Kind;
using ReplyKind = TerminalReply::Kind;

const SteadyTime kStart{};

std::vector<TerminalKey> keys(TerminalInput& input) {
    std::vector<TerminalKey> taken;
    while (const auto key = input.takeKey()) {
        taken.push_back(*key);
    }
    return taken;
}

std::vector<TerminalReply> replies(TerminalInput& input) {
    std::vector<TerminalReply> taken;
    while (const auto reply = input.takeReply()) {
        taken.push_back(*reply);
    }
    return taken;
}

TerminalKey escapeKey() {
    return {Key::kEscape, 0x1b};
}

TEST(DoorTerminalInput, Keys) {
    struct Case {
        std::string bytes;
        std::vector<TerminalKey> keys;
    };
    // CR LF is one Enter that carries the CR, so "\r\n\r\n" gives two keys, while each bare LF
    // counts by itself. In the case of three ESCs the first two are keys, as no sequence can start
    // with ESC ESC; the third opens an arrow sequence, which goes to the replies and so is absent
    // here. Bytes from 0x80 up must stay positive values.
    const Case cases[] = {
        {"a", {{Key::kByte, 'a'}}},
        {" ~", {{Key::kByte, ' '}, {Key::kByte, '~'}}},
        {"\xb0\xdb", {{Key::kByte, 0xb0}, {Key::kByte, 0xdb}}},
        {"\r", {{Key::kEnter, '\r'}}},
        {"\n", {{Key::kEnter, '\n'}}},
        {"\r\n\r\n", {{Key::kEnter, '\r'}, {Key::kEnter, '\r'}}},
        {"\n\n", {{Key::kEnter, '\n'}, {Key::kEnter, '\n'}}},
        {"\x7f\b\t", {{Key::kByte, 0x7f}, {Key::kByte, '\b'}, {Key::kByte, '\t'}}},
        {"\x03\0"s, {{Key::kByte, 3}, {Key::kByte, 0}}},
        // Alt+x in xterm: Esc, then the key.
        {"\x1bx", {escapeKey(), {Key::kByte, 'x'}}},
        {"\x1b\x1b\x1b[A", {escapeKey(), escapeKey()}},
        // A sequence cut short by a key: the key counts.
        {"\x1b[12\rq", {{Key::kEnter, '\r'}, {Key::kByte, 'q'}}},
        // CAN cancels a sequence, and is no key itself.
        {"\x1b[1;2\x18z", {{Key::kByte, 'z'}}},
        {"\x1b_abc\x1a"
         "z",
         {{Key::kByte, 'z'}}},
    };
    for (const auto& c : cases) {
        TerminalInput input;
        input.feed(c.bytes, kStart);
        EXPECT_EQ(keys(input), c.keys) << testing::PrintToString(c.bytes);
    }
}

TEST(DoorTerminalInput, Replies) {
    struct Case {
        std::string bytes;
        ReplyKind kind;
        char marker;
        std::string parameters;
        std::string intermediates;
        char finalByte;
        std::string body;
    };
    // A marker or final byte of 0 means that there is none. Strings (APC, DCS, OSC) fill only the
    // body, the other kinds only the fields before it.
    const Case cases[] = {
        {"\x1b[24;80R", ReplyKind::kCsi, 0, "24;80", "", 'R', ""},
        {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", ReplyKind::kCsi, '?',
         "64;1;2;6;9;15;16;17;18;21;22;28", "", 'c', ""},
        {"\x1b[=67;84;101;114;109;1;332c", ReplyKind::kCsi, '=', "67;84;101;114;109;1;332", "", 'c',
         ""},
        {"\x1b[<0;1;2;3;4;5;6;7;8c", ReplyKind::kCsi, '<', "0;1;2;3;4;5;6;7;8", "", 'c', ""},
        {"\x1b[>41;379;0c", ReplyKind::kCsi, '>', "41;379;0", "", 'c', ""},
        {"\x1b[?2;0;640;384S", ReplyKind::kCsi, '?', "2;0;640;384", "", 'S', ""},
        {"\x1b[=1;1-n", ReplyKind::kCsi, '=', "1;1", "-", 'n', ""},
        {"\x1b[c", ReplyKind::kCsi, 0, "", "", 'c', ""},
        {"\x1bOP", ReplyKind::kSs3, 0, "", "", 'P', ""},
        {"\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\", ReplyKind::kApc, 0, "", "", 0,
         "SyncTERM:VER;SyncTERM 1.10a"},
        {"\x1bP1$r0;38:2::1:2:3m\x1b\\", ReplyKind::kDcs, 0, "", "", 0, "1$r0;38:2::1:2:3m"},
        {"\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\", ReplyKind::kOsc, 0, "", "", 0,
         "4;255;rgb:eeee/eeee/eeee"},
        {"\x1b]11;rgb:0000/0000/0000\a", ReplyKind::kOsc, 0, "", "", 0, "11;rgb:0000/0000/0000"},
        // BEL ends only OSC; an ESC that is not ST cuts a string short.
        {"\x1bPa\ab\x1b\\", ReplyKind::kDcs, 0, "", "", 0, "a\ab"},
        {"\x1b_cut\x1b[5n", ReplyKind::kCsi, 0, "5", "", 'n', ""},
    };
    for (const auto& c : cases) {
        // Whole, and a byte at a time with no pause long enough to end an ESC's wait.
        for (const bool byteByByte : {false, true}) {
            TerminalInput input;
            if (byteByByte) {
                for (std::size_t i = 0; i < c.bytes.size(); ++i) {
                    // Bytes come 10 ms apart, so the 35-byte attributes answer ends 340 ms after
                    // its ESC. It must still be one reply: the 100 ms wait covers only the gap
                    // right after an ESC, not the whole sequence.
                    input.feed(c.bytes.substr(i, 1), kStart + std::chrono::milliseconds(i * 10));
                }
            } else {
                input.feed(c.bytes, kStart);
            }
            const auto got = replies(input);
            SCOPED_TRACE(testing::PrintToString(c.bytes));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].kind(), c.kind);
            EXPECT_EQ(got[0].privateMarker(), c.marker);
            EXPECT_EQ(got[0].parameters(), c.parameters);
            EXPECT_EQ(got[0].intermediates(), c.intermediates);
            // Each kind is asked only for the part it has: a final byte for CSI and SS3, a body
            // for the strings.
            if (c.kind == ReplyKind::kCsi || c.kind == ReplyKind::kSs3) {
                EXPECT_EQ(got[0].finalByte(), c.finalByte);
            } else {
                EXPECT_EQ(got[0].body(), c.body);
            }
            // No byte of a reply may leak out as a typed key.
            EXPECT_EQ(keys(input), std::vector<TerminalKey>{});
        }
    }
}

TEST(DoorTerminalInput, MalformedAndUnknownSequencesVanish) {
    TerminalInput input;
    // A parameter after an intermediate; an overlong CSI; an overlong APC.
    input.feed("\x1b[1 2q", kStart);
    // Too long to keep, but it must still be swallowed up to its final byte, or the remaining
    // digits would turn into keys.
    input.feed("\x1b[" + std::string(5000, '1') + "m", kStart);
    input.feed("\x1b_" + std::string(100'000, 'a') + "\x1b\\", kStart);
    // One byte over the capacity is dropped whole, not truncated; below, a body of exactly the
    // capacity is kept.
    input.feed("\x1b]" + std::string(TerminalReply::kCapacityBytes + 1, 'a') + "\a", kStart);
    EXPECT_EQ(replies(input).size(), 0u);
    EXPECT_EQ(keys(input), std::vector<TerminalKey>{});
    // A body of exactly the capacity is kept, and what follows is read as before.
    const std::string full(TerminalReply::kCapacityBytes, 'b');
    input.feed("\x1bP" + full + "\x1b\\\x1b[6n", kStart);
    const auto got = replies(input);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body(), full);
    EXPECT_EQ(got[1].finalByte(), 'n');
}

TEST(DoorTerminalInput, LoneEscapeAfterItsWait) {
    TerminalInput input;
    input.feed("\x1b", kStart);
    // escapeDue tells the caller when to call advance next. The limit is inclusive: nothing at 99
    // ms, the key at 100 ms, and then nothing is due.
    EXPECT_EQ(input.escapeDue(), kStart + kLoneEscapeMilliseconds);
    input.advance(kStart + 99ms);
    EXPECT_EQ(keys(input), std::vector<TerminalKey>{});
    input.advance(kStart + 100ms);
    EXPECT_EQ(keys(input), std::vector{escapeKey()});
    EXPECT_EQ(input.escapeDue(), std::nullopt);

    // The rest of a sequence within the wait makes it a sequence, not Esc.
    input.feed("\x1b", kStart + 1s);
    input.feed("[6n", kStart + 1s + 99ms);
    // Long past the wait, yet no Esc appears, because the "[" that came at 99 ms had already
    // claimed the ESC.
    input.advance(kStart + 2s);
    EXPECT_EQ(keys(input), std::vector<TerminalKey>{});
    EXPECT_EQ(replies(input).size(), 1u);

    // After the wait, even without advance, the ESC was Esc and what follows is keys.
    input.feed("\x1b", kStart + 3s);
    input.feed("[A", kStart + 3s + 100ms);
    EXPECT_EQ(keys(input),
              (std::vector<TerminalKey>{escapeKey(), {Key::kByte, '['}, {Key::kByte, 'A'}}));

    // Esc pressed in the middle of a sequence or a string ends it and still counts.
    for (const std::string started : {"\x1b[12;", "\x1b_SyncTERM", "\x1bP1$r"}) {
        input.feed(started, kStart + 4s);
        input.feed("\x1b", kStart + 5s);
        // The wait runs from the new ESC at 5 s, not from the sequence begun at 4 s. The next pass
        // can go back to 4 s because this one leaves nothing pending.
        EXPECT_EQ(input.escapeDue(), kStart + 5s + kLoneEscapeMilliseconds);
        input.advance(kStart + 6s);
        EXPECT_EQ(keys(input), std::vector{escapeKey()}) << testing::PrintToString(started);
        EXPECT_EQ(replies(input).size(), 0u);
    }
}

TEST(DoorTerminalInput, FloodsKeepTheNewest) {
    TerminalInput input;
    std::string flood(100'000, 'k');
    // Esc and q are the last of 100,002 keys, so finding them at the end, with k still at the
    // front, shows that the oldest keys were dropped and the order was kept.
    flood += "\x1bq";
    input.feed(flood, kStart);
    const auto got = keys(input);
    ASSERT_EQ(got.size(), TerminalInput::kKeyCapacity);
    EXPECT_EQ(got[got.size() - 2], escapeKey());
    EXPECT_EQ(got.back(), (TerminalKey{Key::kByte, 'q'}));
    EXPECT_EQ(got.front(), (TerminalKey{Key::kByte, 'k'}));

    for (int i = 0; i < 1000; ++i) {
        input.feed("\x1b[" + std::to_string(i) + "R", kStart);
    }
    const auto answers = replies(input);
    ASSERT_EQ(answers.size(), TerminalInput::kReplyCapacity);
    EXPECT_EQ(answers.back().parameters(), "999");
    // The replies are numbered 0 to 999, so with N kept the oldest is 1000 - N.
    EXPECT_EQ(answers.front().parameters(), std::to_string(1000 - TerminalInput::kReplyCapacity));
}

TEST(DoorTerminalInput, ParameterNumbers) {
    struct Case {
        std::string bytes;
        std::optional<std::vector<std::uint32_t>> numbers;
    };
    // An empty parameter reads as 0, but no parameters at all give an empty list. 2147483647 is
    // the largest value accepted. One bad value, a colon or too many parameters (33 here) refuses
    // the whole list rather than part of it.
    const Case cases[] = {
        {"\x1b[c", std::vector<std::uint32_t>{}},
        {"\x1b[24;80R", std::vector<std::uint32_t>{24, 80}},
        {"\x1b[;5H", std::vector<std::uint32_t>{0, 5}},
        {"\x1b[5;H", std::vector<std::uint32_t>{5, 0}},
        {"\x1b[2147483647R", std::vector<std::uint32_t>{2147483647}},
        {"\x1b[2147483648R", std::nullopt},
        {"\x1b[99999999999999R", std::nullopt},
        {"\x1b[38:2:1m", std::nullopt},
        {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;"
         "31;32;33c",
         std::nullopt},
    };
    for (const auto& c : cases) {
        TerminalInput input;
        input.feed(c.bytes, kStart);
        const auto reply = input.takeReply();
        // The reply itself arrives even when its numbers are unusable; only the conversion fails.
        ASSERT_TRUE(reply) << testing::PrintToString(c.bytes);
        std::array<std::uint32_t, TerminalReply::kMaxParameters> storage{};
        const auto count = reply->numbers(storage);
        ASSERT_EQ(count.has_value(), c.numbers.has_value()) << testing::PrintToString(c.bytes);
        if (count) {
            // Only the first `count` entries were filled in; the rest of the array is still the
            // zeros it began with.
            EXPECT_EQ(std::vector(storage.begin(), storage.begin() + static_cast<long>(*count)),
                      *c.numbers);
        }
    }
}

}  // namespace
}  // namespace tav0lin::door
