// The board's own details as this build was configured with them: in the captions, in frames 97
// and 500, and in the farewell. tools/test.sh also runs these for a second board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "data/texts.h"
#include "driver/picture.h"
#include "frame/captions.h"
#include "tables/smoothing.h"
#include "tests/tool_run.h"
#include "text/renderers.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;
using testing_tools::ToolResult;

struct Board {
    std::string phone;
    std::string node;
    std::string web;
};

// The option values exactly as given to CMake, written raw into the build folder.
Board configuredBoard() {
    std::ifstream in(TAV0LIN_TEST_BOARD_FILE);
    Board board;
    std::getline(in, board.phone);
    std::getline(in, board.node);
    std::getline(in, board.web);
    EXPECT_TRUE(in) << "cannot read " << TAV0LIN_TEST_BOARD_FILE;
    return board;
}

// The glyph bytes of readable text, written out here rather than taken from glyphText.
std::vector<std::uint8_t> glyphBytesOf(std::string_view shown) {
    static constexpr std::string_view kAfterZ = "0:-/()123456789";
    std::vector<std::uint8_t> bytes;
    for (const char c : shown) {
        if (c == ' ') {
            bytes.push_back(0x20);
        } else if (c >= 'a' && c <= 'z') {
            bytes.push_back(static_cast<std::uint8_t>(c));
        } else {
            const auto at = kAfterZ.find(c);
            EXPECT_NE(at, std::string_view::npos) << "no glyph for '" << c << "'";
            bytes.push_back(static_cast<std::uint8_t>(0x7B + at));
        }
    }
    bytes.push_back(0xFF);
    return bytes;
}

std::string readable(GlyphText text) {
    static constexpr std::string_view kAfterZ = "0:-/()123456789";
    std::string shown;
    for (const std::uint8_t byte : text) {
        if (byte == kEndOfText) {
            break;
        }
        shown += byte == kSpace ? ' '
                 : byte <= 'z'  ? static_cast<char>(byte)
                                : kAfterZ.at(byte - 0x7Bu);
    }
    return shown;
}

// Runs the capture tool built with these tests.
class BoardCapture : public testing_tools::ToolTest {
  protected:
    BoardCapture() : ToolTest("board", TAV0LIN_CAPTURE_PATH) {}
};

TEST(CaptionLayout, ShippedLengthsKeepTheirXAndOthersAreCentred) {
    struct Case {
        TextSize size;
        int characters;
        int x;
    };
    const Case cases[] = {
        // The shipped lengths: x 40 for the number, x 24 for the network line.
        {TextSize::kLarge, kPickedPhoneCharacters, 40},
        {TextSize::kSmall, kPickedNetworkCharacters, 24},
        // Centred: x = (320 - w) / 2 rounded down, w = 23n + 1 or 15n + 1.
        {TextSize::kLarge, 1, 148},
        {TextSize::kLarge, 8, 67},
        {TextSize::kLarge, 9, 56},
        {TextSize::kLarge, 11, 33},
        {TextSize::kLarge, 13, 10},
        {TextSize::kSmall, 10, 84},
        {TextSize::kSmall, 16, 39},
        {TextSize::kSmall, 18, 24},
        {TextSize::kSmall, 21, 2},
    };
    for (const auto& [size, characters, x] : cases) {
        const int picked =
            size == TextSize::kLarge ? kPickedPhoneCharacters : kPickedNetworkCharacters;
        const int pickedX = size == TextSize::kLarge ? 40 : 24;
        EXPECT_EQ(boardCaptionX(size, characters, picked, pickedX), x)
            << (size == TextSize::kLarge ? "large, " : "small, ") << characters << " characters";
    }
}

TEST(CaptionTexts, ShowTheBoardsDetails) {
    const Board board = configuredBoard();
    const std::string expected[] = {
        board.phone,    "opped by dorvo",         "all art by pulko",
        "connected to", "ravelund " + board.node, "music/scene stuff",
        "in tons",
    };
    for (std::size_t i = 0; i < kCaptionCount; ++i) {
        EXPECT_EQ(readable(kCaptions[i].text), expected[i]) << "caption " << i;
        EXPECT_EQ(kCaptions[i].text.back(), kEndOfText) << "caption " << i;
    }
    EXPECT_EQ(readable(kLogoText), "tav0lin");
}

// The tool's --farewell is exactly what the intro prints; its lines, by their LF ends: the title
// and a blank line, the board's number, two credit lines, the network line with the node
// address, one more line and a blank, two credit lines and a blank, the web address and a blank.
TEST_F(BoardCapture, FarewellHasItsLinesAndTheBoardsDetails) {
    const Board board = configuredBoard();
    const ToolResult result = run({"--farewell"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string_view printed = farewellForPrinting();
    EXPECT_EQ(result.out, printed);
    EXPECT_EQ(std::string_view(kFarewellText), std::string(printed) + "$");

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = printed.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        lines.emplace_back(printed.substr(start, end - start));
    }
    EXPECT_EQ(start, printed.size()) << "text after the last line end";
    ASSERT_EQ(lines.size(), 13u);
    const std::vector<std::size_t> blank = {1, 7, 10, 12};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool isBlank = std::find(blank.begin(), blank.end(), i) != blank.end();
        if (isBlank) {
            EXPECT_EQ(lines[i], "") << "line " << i << " is a lone LF after a CR LF";
        } else {
            ASSERT_GE(lines[i].size(), 2u) << "line " << i;
            EXPECT_EQ(lines[i].back(), '\r') << "line " << i;
            EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\r'), 1) << "line " << i;
        }
    }
    EXPECT_EQ(lines[0], "-tav0lin-\r");
    EXPECT_EQ(lines[2], "node #1: " + board.phone + "\r");
    EXPECT_EQ(lines[5], "connected to raVelund (" + board.node + ")\r");
    EXPECT_EQ(lines[11], board.web + " -- Visit us!\r");
}

// Frame 97 shows the number (caption 0) and frame 500 the network line (caption 4): the
// capture tool writes the picture's frame, and the picture's overlay holds exactly the band
// drawn from the configured text at the expected place.
TEST_F(BoardCapture, FramesShowTheBoardsDetailsWhereTheyBelong) {
    const Board board = configuredBoard();
    struct Case {
        std::uint16_t seed;
        std::uint32_t frame;
        std::string shown;
        TextSize size;
        int shippedCharacters;
        int shippedX;
        int y;
    };
    const Case cases[] = {
        {0, 97, board.phone, TextSize::kLarge, 10, 40, 104},
        {4660, 500, "ravelund " + board.node, TextSize::kSmall, 17, 24, 108},
    };
    const fs::path frames = scratch_ / "frames";
    for (const auto& c : cases) {
        const std::string frame = std::to_string(c.frame);
        const ToolResult result = run({"--seed", std::to_string(c.seed), "--first", frame, "--last",
                                       frame, "--out", frames.string(), "--raw"});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string name = frame;
        name.insert(0, 6 - name.size(), '0');
        std::ifstream in(frames / ("frame-" + name + ".raw"), std::ios::binary);
        const std::string captured{std::istreambuf_iterator<char>(in), {}};

        const auto picture = std::make_unique<Picture>();
        startPicture(*picture, c.seed);
        for (std::uint32_t f = 1; f <= c.frame; ++f) {
            makeFrame(*picture);
        }
        EXPECT_EQ(captured, std::string(reinterpret_cast<const char*>(picture->frameBuffer.data()),
                                        picture->frameBuffer.size()))
            << "frame " << c.frame;

        const int characters = static_cast<int>(c.shown.size());
        const int width = c.size == TextSize::kLarge ? 23 * characters + 1 : 15 * characters + 1;
        const int x = characters == c.shippedCharacters ? c.shippedX : (320 - width) / 2;
        auto expected = std::make_unique<Plane>(picture->overlay);
        const auto band = static_cast<std::ptrdiff_t>(kCaptionBandFirst);
        std::copy_n(picture->backdrop.begin() + band, kCaptionBandBytes, expected->begin() + band);
        const std::vector<std::uint8_t> text = glyphBytesOf(c.shown);
        if (c.size == TextSize::kLarge) {
            drawLargeText(*expected, text, pixelOffset(x, c.y), kTextColour);
        } else {
            drawSmallText(*expected, text, pixelOffset(x, c.y), kTextColour);
        }
        smoothBand(*expected);
        EXPECT_TRUE(*expected == picture->overlay)
            << "frame " << c.frame << " does not show \"" << c.shown << "\" at x " << x;
    }
}

}  // namespace
}  // namespace tav0lin
