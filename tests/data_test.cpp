/*
 * Checks the texts built from the board's details: the phone number and node address have the
 * expected shape, the captions decode to the expected words, and the farewell text has its
 * terminator and line ends in order. Captions are stored as glyph bytes, so readable() turns them
 * back into characters before they are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "data/board.h"
#include "data/texts.h"

namespace tav0lin {
namespace {

// Turns glyph bytes back into the readable text they show.
std::string readable(GlyphText text) {
    // Indexed by byte - 0x7B, the first code after 'z': 0x7B gives '0', 0x7C gives ':' and 0x81
    // gives '1'. A byte past 0x89 makes at() throw, which fails the test instead of reading beyond
    // the table.
    static constexpr std::string_view kAfterZ = "0:-/()123456789";
    std::string shown;
    for (const std::uint8_t byte : text) {
        if (byte == kEndOfText) {
            break;
        }
        if (byte == kSpace) {
            shown += ' ';
        } else if (byte <= 'z') {
            shown += static_cast<char>(byte);
        } else {
            shown += kAfterZ.at(byte - 0x7B);
        }
    }
    return shown;
}

TEST(BoardDetails, HaveTheShapesTheCaptionsAreLaidOutFor) {
    const std::string phone = TAV0LIN_PHONE_NUMBER;
    // Ten characters with one dash leave nine digits.
    EXPECT_EQ(phone.size(), 10u);
    EXPECT_EQ(std::count(phone.begin(), phone.end(), '-'), 1);
    EXPECT_TRUE(std::all_of(phone.begin(), phone.end(),
                            [](char c) { return c == '-' || std::isdigit(c); }));
    const std::string node = TAV0LIN_NODE_ADDRESS;
    EXPECT_EQ(node.size(), 8u);
    // zone:net/node, each a run of digits
    const auto colon = node.find(':');
    const auto slash = node.find('/');
    // These must stop the test, because npos + 1 wraps to 0 and the ranges below would be
    // meaningless.
    ASSERT_NE(colon, std::string::npos);
    ASSERT_NE(slash, std::string::npos);
    const auto digits = [&](std::size_t from, std::size_t to) {
        // An empty run fails too, as does a slash placed before the colon.
        return to > from && std::all_of(node.begin() + static_cast<long>(from),
                                        node.begin() + static_cast<long>(to),
                                        [](char c) { return std::isdigit(c) != 0; });
    };
    EXPECT_TRUE(digits(0, colon));
    EXPECT_TRUE(digits(colon + 1, slash));
    EXPECT_TRUE(digits(slash + 1, node.size()));
}

TEST(CaptionTexts, ShowTheBoardsDetails) {
    // Entries follow the order of kCaptions, and there must be one for each index below
    // kCaptionCount.
    const std::string expected[] = {
        TAV0LIN_PHONE_NUMBER,
        "opped by dorvo",
        "all art by pulko",
        "connected to",
        "ravelund " TAV0LIN_NODE_ADDRESS,
        "music/scene stuff",
        "in tons",
    };
    for (std::size_t i = 0; i < kCaptionCount; ++i) {
        EXPECT_EQ(readable(kCaptions[i].text), expected[i]) << "caption " << i;
        // readable() also stops quietly when the bytes run out, so a missing end mark needs its
        // own check.
        EXPECT_EQ(kCaptions[i].text.back(), kEndOfText);
    }
    EXPECT_EQ(readable(kLogoText), "tav0lin");
}

TEST(FarewellText, IsPrintedUpToTheDollarWithDosLineEnds) {
    const std::string_view stored = kFarewellText;
    const std::string_view printed = farewellForPrinting();
    EXPECT_EQ(stored.back(), '$');
    // Only the closing '$' is dropped; DOS string printing stops at that character, so an earlier
    // one would cut the text short.
    EXPECT_EQ(printed.size() + 1, stored.size());
    EXPECT_EQ(printed.find('$'), std::string_view::npos);
    EXPECT_EQ(printed.substr(0, 12), "-tav0lin-\r\n\n");
    EXPECT_EQ(printed.substr(printed.size() - 3), "\r\n\n");
    EXPECT_NE(printed.find("node #1: " TAV0LIN_PHONE_NUMBER "\r\n"), std::string_view::npos);
    EXPECT_NE(printed.find("connected to raVelund (" TAV0LIN_NODE_ADDRESS ")\r\n"),
              std::string_view::npos);
    EXPECT_NE(printed.find(TAV0LIN_WEB_ADDRESS " -- Visit us!\r\n\n"), std::string_view::npos);
    // Every LF follows a CR, or stands alone as a blank line right after a CR LF.
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] == '\n') {
            ASSERT_GT(i, 0u);
            // In "\r\n\n" the first LF passes by the CR before it and the second by the CR LF pair
            // before it. A third LF in a row would fail, since the two characters before it are
            // both LF.
            EXPECT_TRUE(printed[i - 1] == '\r' || (i >= 2 && printed.substr(i - 2, 2) == "\r\n"))
                << "at " << i;
        }
    }
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 13);
}

}  // namespace
}  // namespace tav0lin
