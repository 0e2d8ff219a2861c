// The board file: what the parser makes of good files of several shapes, the one message for
// each fault, where the programs look for the file and how they read it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "console/board_file.h"
#include "data/tune.h"
#include "driver/picture.h"
#include "frame/captions.h"
#include "music/module_check.h"
#include "music/tune_score.h"
#include "tables/backdrop.h"
#include "tables/smoothing.h"
#include "tests/shipped_board.h"
#include "tests/tool_run.h"
#include "text/renderers.h"
#include "tools/tune_wav.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

// The glyph bytes of readable text, written out here rather than taken from the font's table.
std::string readable(GlyphText text) {
    // The glyph codes go on straight after 'z' (0x7A), in this order: 0x7B is '0', 0x7C is ':',
    // and the digits 1 to 9 are 0x81 to 0x89, after the punctuation.
    static constexpr std::string_view kAfterZ = "0:-/()123456789";
    std::string shown;
    for (const std::uint8_t byte : text) {
        // Reading stops at the end mark, so bytes after it would go unseen here; expectCaptions
        // checks separately that the mark is the last byte.
        if (byte == kEndOfText) {
            break;
        }
        // A byte up to 'z' stands for itself and a higher one is looked up: 0x81 - 0x7B is 6,
        // which is '1'. A byte past 0x89 makes at() throw, which fails the test instead of giving
        // a wrong character.
        shown += byte == kSpace ? ' '
                 : byte <= 'z'  ? static_cast<char>(byte)
                                : kAfterZ.at(byte - 0x7Bu);
    }
    return shown;
}

// What a caption should be: its text, and x as the layout rule has it.
struct ExpectedCaption {
    std::string text;
    int x;
};

// Compares the captions one by one in board order. The ASSERT leaves this helper but not the test
// that called it, so a caller's later checks still run.
void expectCaptions(const Board& board, const std::vector<ExpectedCaption>& expected) {
    // The sizes must agree before the loop, which indexes expected by caption number.
    ASSERT_EQ(expected.size(), kCaptionCount);
    for (std::size_t i = 0; i < kCaptionCount; ++i) {
        const Caption& caption = board.captions[i];
        // Caption 0 is the one in large letters and starts on row 104; the small ones start four
        // rows lower, on row 108.
        const int y = i == 0 ? 104 : 108;
        EXPECT_EQ(readable(caption.text.text()), expected[i].text) << "caption " << i;
        EXPECT_EQ(caption.text.text().back(), kEndOfText) << "caption " << i;
        EXPECT_EQ(caption.size, i == 0 ? TextSize::kLarge : TextSize::kSmall) << "caption " << i;
        // One offset holds both coordinates, so this checks x and y together. The message gives
        // the x back as the remainder by 320: row 108 at x 24 is offset 34,584, and 34,584 % 320
        // is 24.
        EXPECT_EQ(caption.offset, pixelOffset(expected[i].x, y))
            << "caption " << i << " is at x " << caption.offset % kScreenWidth;
    }
}

// The name the parser puts before the line number in its messages, in place of a real path.
constexpr std::string_view kLabel = "board.toml";

// The shipped board's keys, one a line, without a tune: each case changes or drops lines.
constexpr std::string_view kBaseBoard =
    "name = \"tav0lin\"\n"                                    // 1
    "phone = \"555-010274\"\n"                                // 2
    "sysop = \"dorvo\"\n"                                     // 3
    "artist = \"pulko\"\n"                                    // 4
    "network = \"raVelund\"\n"                                // 5
    "node = \"7:555/13\"\n"                                   // 6
    "offers = [\"music/scene stuff\", \"in tons\"]\n"         // 7
    "offers_farewell = \"music and scene stuff in tons!\"\n"  // 8
    "musician = \"dorvo of vorka\"\n"                         // 9
    "web = \"www.tav0lin.example\"\n";                        // 10

// The base board with the line of `key` replaced by `line` (dropped when empty).
std::string withLine(std::string_view key, std::string_view line,
                     std::string_view base = kBaseBoard) {
    std::string text(base);
    const std::string start = std::string(key) + " = ";
    // The line end before the key and the " = " after it keep the search from matching part of
    // another key, so "offers" does not find the offers_farewell line. The key on the first line
    // has no line end before it and is recognised by starts_with below. The key must be in base:
    // if it were absent, npos + 1 would be 0 and the first line would be replaced.
    std::size_t at = text.rfind("\n" + start);
    at = text.starts_with(start) ? 0 : at + 1;
    const std::size_t end = text.find('\n', at) + 1;
    text.replace(at, end - at, line.empty() ? std::string() : std::string(line) + "\n");
    return text;
}

// Tune files by name, for the parser's loader.
using TuneFiles = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// Runs the whole parser without touching the disk: the loader answers from the map. A name that is
// not there gets the message a failed read would give, so that the tests can expect the text a
// user would see.
BoardOrError parse(std::string_view text, const TuneFiles& tunes = {}) {
    return parseBoard(text, kLabel, [&tunes](std::string_view name) {
        const auto found = tunes.find(name);
        if (found == tunes.end()) {
            return TuneFile{{}, "cannot read " + std::string(name) + ": No such file or directory"};
        }
        // An empty second member tells the parser that there was no read error.
        return TuneFile{found->second, {}};
    });
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Compiles the second board's score afresh on each call, as the expected bytes for boards that
// name that score or a module made from it. It uses EXPECT, since ASSERT does not compile in a
// function that returns a value.
std::vector<std::uint8_t> secondScoreModule() {
    const std::string score =
        testing_tools::readFile(fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() / "second.score");
    std::vector<std::uint8_t> module;
    std::string error;
    EXPECT_TRUE(compileScore(score, module, error)) << error;
    return module;
}

// The network keeps its capital here, as the farewell shows texts as written, while the same name
// in kShippedCaptions is in lower case. The bare "\n" after some "\r\n" makes the blank lines
// between the groups.
constexpr std::string_view kShippedFarewell =
    "-tav0lin-\r\n\n"
    "node #1: 555-010274\r\n"
    "opped by dorvo\r\n"
    "all art by pulko\r\n"
    "connected to raVelund (7:555/13)\r\n"
    "music and scene stuff in tons!\r\n\n"
    "music by dorvo of vorka\r\n"
    "code by brulf of Quintarell // Vendramoor\r\n\n"
    "www.tav0lin.example -- Visit us!\r\n\n";

// These x values are the shipped placements and not what centring would give. "in tons" is 7 * 15
// + 1 = 106 wide and would be centred at 107, but stands at 104.
const std::vector<ExpectedCaption> kShippedCaptions = {
    {"555-010274", 40},   {"opped by dorvo", 48},    {"all art by pulko", 32},
    {"connected to", 64}, {"ravelund 7:555/13", 24}, {"music/scene stuff", 24},
    {"in tons", 104},
};

TEST(BuiltinBoard, IsTheShippedFileWithItsTune) {
    const BoardOrError builtin = parseBuiltinBoard();
    ASSERT_TRUE(builtin.board) << builtin.error;
    const Board& board = *builtin.board;
    const Board& shipped = testing_tools::shippedBoard();
    // The farewell holds most of the board's details, so a difference marks a build with another
    // board. The checks below would then compare against the wrong texts; that the board parses
    // has been asserted already.
    if (board.farewell != shipped.farewell) {
        GTEST_SKIP() << "built for another board (TAV0LIN_BOARD); it parses";
    }
    EXPECT_EQ(readable(board.logo.text()), "tav0lin");
    EXPECT_EQ(board.logoCornerColumns, 176);
    expectCaptions(board, kShippedCaptions);
    EXPECT_EQ(board.farewell, kShippedFarewell);
    EXPECT_EQ(board.webAddress, "www.tav0lin.example");
    // The built-in board names no tune of its own here, so its tune must be the stored one, byte
    // for byte.
    const auto stored = storedTune();
    EXPECT_EQ(board.tune, std::vector<std::uint8_t>(stored.begin(), stored.end()));
    // The farewells are known to be equal from the test above, which leaves the captions, the logo
    // and the tune to compare with the board read from the shipped file.
    EXPECT_TRUE(board.captions == shipped.captions && board.logo == shipped.logo &&
                board.tune == shipped.tune);
}

TEST(BoardParser, ShapesOfGoodBoards) {
    // The same tune is needed in both forms: a board naming the score must have it compiled to
    // exactly these bytes, and a board naming the module must get them unchanged.
    const auto module = secondScoreModule();
    const std::string score =
        testing_tools::readFile(fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() / "second.score");
    const auto stored = storedTune();
    const std::vector<std::uint8_t> builtinTune(stored.begin(), stored.end());
    // One good board and all that should come of it. The tunes are the files its loader can read;
    // where there is no tune key they stay empty and the built-in tune is expected.
    struct Case {
        std::string label;
        std::string text;
        TuneFiles tunes;
        std::string logo;
        // The corner is 23n + 15 columns for n letters, rounded up to a multiple of 4: two letters
        // give 61 and so 64, and thirteen give 314 and so 316.
        int cornerColumns;
        std::vector<ExpectedCaption> captions;
        std::vector<std::uint8_t> tune;
    };
    // A caption of the shipped length keeps its shipped x. "connected to" is the same on each
    // board and stays at 64, while "all art by y", also 12 characters long, is centred: 12 * 15 +
    // 1 = 181, and (320 - 181) / 2 rounds down to 69. The longest texts come to x 10 in large
    // letters (13 * 23 + 1 = 300) and x 2 in small ones (21 * 15 + 1 = 316).
    const Case cases[] = {
        {"the shipped texts without a tune: the built-in tune",
         std::string(kBaseBoard),
         {},
         "tav0lin",
         176,
         kShippedCaptions,
         builtinTune},
        // Other lengths are centred at (320 - w) / 2, w = 23n + 1 or 15n + 1.
        {"short texts, centred",
         withLine("name", "name = \"ab\"",
                  withLine("phone", "phone = \"5\"",
                           withLine("sysop", "sysop = \"x\"",
                                    withLine("artist", "artist = \"y\"",
                                             withLine("network", "network = \"n\"",
                                                      withLine("node", "node = \"1\"",
                                                               withLine("offers",
                                                                        "offers = [\"a\", "
                                                                        "\"bc\"]"))))))),
         {},
         "ab",
         64,
         {{"5", 148},
          {"opped by x", 84},
          {"all art by y", 69},
          {"connected to", 64},
          {"n 1", 137},
          {"a", 152},
          {"bc", 144}},
         builtinTune},
        {"the longest texts",
         withLine(
             "name", "name = \"abcdefghijklm\"",
             withLine("phone", "phone = \"1234567890-12\"",
                      withLine("sysop", "sysop = \"abcdefghijkl\"",
                               withLine("artist", "artist = \"abcdefghij\"",
                                        withLine("network", "network = \"ravelund\"",
                                                 withLine("node", "node = \"21:2500/1000\"",
                                                          withLine("offers",
                                                                   "offers = [\"abcdefghijklmno"
                                                                   "pqrstu\", \"x\"]"))))))),
         {},
         "abcdefghijklm",
         316,
         {{"1234567890-12", 10},
          {"opped by abcdefghijkl", 2},
          {"all art by abcdefghij", 2},
          {"connected to", 64},
          {"ravelund 21:2500/1000", 2},
          {"abcdefghijklmnopqrstu", 2},
          {"x", 152}},
         builtinTune},
        {"capitals shown in lower case, a score for the tune",
         withLine("network", "network = \"RAVELUND\"") + "tune = \"nord.score\"\n",
         {{"nord.score", bytesOf(score)}},
         "tav0lin",
         176,
         {kShippedCaptions[0],
          kShippedCaptions[1],
          kShippedCaptions[2],
          kShippedCaptions[3],
          {"ravelund 7:555/13", 24},
          kShippedCaptions[5],
          kShippedCaptions[6]},
         module},
        {"a module for the tune",
         std::string(kBaseBoard) + "tune = \"sub/nord.rad\"\n",
         {{"sub/nord.rad", module}},
         "tav0lin",
         176,
         kShippedCaptions,
         module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const BoardOrError parsed = parse(c.text, c.tunes);
        // The board is dereferenced next, so a failed parse must end the test here, with the
        // parser's message.
        ASSERT_TRUE(parsed.board) << parsed.error;
        const Board& board = *parsed.board;
        EXPECT_EQ(readable(board.logo.text()), c.logo);
        EXPECT_EQ(board.logoCornerColumns, c.cornerColumns);
        expectCaptions(board, c.captions);
        EXPECT_TRUE(board.tune == c.tune);
        // Whatever way the tune came in, built in, compiled or read as a module, the module check
        // must find no fault in it.
        EXPECT_EQ(checkModule(board.tune), std::nullopt);
    }
}

// The farewell shows every text as written, capitals and punctuation included.
TEST(BoardParser, FarewellShowsTheTextsAsWritten) {
    // offers_farewell is in single quotes, which TOML takes literally, so its backslash and double
    // quotes reach the farewell without being read as escapes.
    const std::string text =
        "name = \"Nordlicht\"\nphone = \"0199-42\"\nsysop = \"Ilse\"\nartist = \"mrx\"\n"
        "network = \"FidoNet\"\nnode = \"2:240/5\"\noffers = [\"ansi art\", \"in tons\"]\n"
        "offers_farewell = 'ANSI & MOD \\o/ \"no warez\"'\nmusician = \"Ilse (2a03 remix)\"\n"
        "web = \"telnet://nordlicht.example:2323\"\n";
    const BoardOrError parsed = parse(text);
    ASSERT_TRUE(parsed.board) << parsed.error;
    EXPECT_EQ(parsed.board->farewell,
              "-Nordlicht-\r\n\nnode #1: 0199-42\r\nopped by Ilse\r\nall art by mrx\r\n"
              "connected to FidoNet (2:240/5)\r\nANSI & MOD \\o/ \"no warez\"\r\n\n"
              "music by Ilse (2a03 remix)\r\ncode by brulf of Quintarell // Vendramoor\r\n\n"
              "telnet://nordlicht.example:2323 -- Visit us!\r\n\n");
    EXPECT_EQ(parsed.board->webAddress, "telnet://nordlicht.example:2323");
    // The logo is made from the same name as the farewell's first line but in lower case, as the
    // glyph set has no capitals.
    EXPECT_EQ(readable(parsed.board->logo.text()), "nordlicht");
}

TEST(BoardParser, EachFaultHasItsMessage) {
    // The tails shared by the messages for characters that cannot be shown: this one for the texts
    // drawn in the intro, the next for those printed in the farewell. The two sets differ, so "!"
    // is refused in offers but allowed in offers_farewell.
    const std::string font = "is not in the intro's font; use a-z, 0-9, space and : - / ( )";
    const std::string farewell =
        "cannot be printed in the farewell; use printable ASCII other "
        "than \"$\"";
    std::vector<std::uint8_t> brokenModule = secondScoreModule();
    // Cut to 40 bytes, the module is still taken for one but fails the module check. The expected
    // message quotes that check, which tells this fault from a file that is neither a module nor a
    // score.
    brokenModule.resize(40);
    // Each case cuts this to one character over its limit. A farewell line takes 79: "music by "
    // uses 9 and leaves 70, so substr(9) with 71 is too long; " -- Visit us!" uses 13 and leaves
    // 66, so substr(13) with 67 is too long.
    const std::string longLine(80, 'x');
    struct Case {
        std::string text;
        std::string message;
        // The default lets the cases that need no tune file leave this member out.
        TuneFiles tunes = {};
    };
    const Case cases[] = {
        // Characters the captions cannot show.
        {withLine("sysop", "sysop = \"Dørvo\""), "board.toml:3: sysop: \"ø\" " + font},
        {withLine("name", "name = \"tav.lin\""), "board.toml:1: name: \".\" " + font},
        {withLine("phone", "phone = \"555\\t0102\""), "board.toml:2: phone: U+0009 " + font},
        {withLine("offers", "offers = [\"music\", \"in tons!\"]"),
         "board.toml:7: offers[1]: \"!\" " + font},
        // Texts wider than their panel or band.
        {withLine("name", "name = \"abcdefghijklmn\""),
         "board.toml:1: name: \"abcdefghijklmn\" has 14 characters; at most 13 fit the logo "
         "panel"},
        {withLine("phone", "phone = \"1-555-0199-001\""),
         "board.toml:2: phone: \"1-555-0199-001\" has 14 characters; at most 13 fit caption 0's "
         "large letters"},
        {withLine("sysop", "sysop = \"abcdefghijklm\""),
         "board.toml:3: sysop: \"abcdefghijklm\" has 13 characters; at most 12 fit caption 1 "
         "after \"opped by \""},
        {withLine("artist", "artist = \"abcdefghijk\""),
         "board.toml:4: artist: \"abcdefghijk\" has 11 characters; at most 10 fit caption 2 "
         "after \"all art by \""},
        {withLine("node", "node = \"21:25000/10001\""),
         "board.toml:6: node: caption 4 \"ravelund 21:25000/10001\" has 23 characters; at most "
         "21 fit, so network and node together may have at most 20"},
        {withLine("offers", "offers = [\"abcdefghijklmnopqrstuv\", \"x\"]"),
         "board.toml:7: offers[0]: \"abcdefghijklmnopqrstuv\" has 22 characters; at most 21 fit "
         "a caption"},
        {withLine("offers_farewell", "offers_farewell = \"" + longLine + "\""),
         "board.toml:8: offers_farewell: \"" + longLine +
             "\" has 80 characters; at most 79 fit a line of the farewell"},
        {withLine("musician", "musician = \"" + longLine.substr(9) + "\""),
         "board.toml:9: musician: \"" + longLine.substr(9) +
             "\" has 71 characters; at most 70 fit the farewell's line after \"music by \""},
        {withLine("web", "web = \"" + longLine.substr(13) + "\""),
         "board.toml:10: web: \"" + longLine.substr(13) +
             "\" has 67 characters; at most 66 fit the farewell's line before \" -- Visit us!\""},
        // Empty details.
        {withLine("sysop", "sysop = \"\""),
         "board.toml:3: sysop: the text is empty; write what the intro should show"},
        {withLine("web", "web = \"   \""),
         "board.toml:10: web: the text is empty; write what the intro should show"},
        {withLine("offers", "offers = [\"music\", \"\"]"),
         "board.toml:7: offers[1]: the text is empty; write what the intro should show"},
        // What the farewell cannot print: "$", control characters, anything but ASCII.
        {withLine("web", "web = \"pay.example/$5\""), "board.toml:10: web: \"$\" " + farewell},
        {withLine("musician", "musician = \"dorvo\\u001b[2J\""),
         "board.toml:9: musician: U+001B " + farewell},
        {withLine("offers_farewell", "offers_farewell = \"music\\nand more\""),
         "board.toml:8: offers_farewell: U+000A " + farewell},
        {withLine("offers_farewell", "offers_farewell = \"musique élégante\""),
         "board.toml:8: offers_farewell: \"é\" " + farewell},
        // Keys.
        {std::string(kBaseBoard) + "sysopp = \"dorvo\"\n",
         "board.toml:11: \"sysopp\" is not a board key, probably a typo; did you mean sysop?"},
        {std::string(kBaseBoard) + "colour = \"red\"\n",
         "board.toml:11: \"colour\" is not a board key, probably a typo; the keys are name, "
         "phone, sysop, artist, network, node, offers, offers_farewell, musician, web and tune"},
        {std::string(kBaseBoard) + "[extra]\nzone = 7\n",
         "board.toml:11: \"extra\" is not a board key, probably a typo; the keys are name, "
         "phone, sysop, artist, network, node, offers, offers_farewell, musician, web and tune"},
        {withLine("musician", ""),
         "board.toml: musician is missing; every key but tune is required (see "
         "data/board.toml)"},
        {withLine("offers", ""),
         "board.toml: offers is missing; every key but tune is required (see data/board.toml)"},
        // Values of the wrong type.
        {withLine("phone", "phone = 5550102"),
         "board.toml:2: phone: a text in quotes is needed, not a whole number"},
        {withLine("sysop", "sysop = [\"dorvo\"]"),
         "board.toml:3: sysop: a text in quotes is needed, not an array"},
        {withLine("offers", "offers = \"music/scene stuff\""),
         "board.toml:7: offers: an array of exactly two texts is needed, as in [\"music/scene "
         "stuff\", \"in tons\"], not a text"},
        {withLine("offers", "offers = [\"a\", \"b\", \"c\"]"),
         "board.toml:7: offers: an array of exactly two texts is needed, as in [\"music/scene "
         "stuff\", \"in tons\"], not an array of 3"},
        {withLine("offers", "offers = [\"a\", 2]"),
         "board.toml:7: offers[1]: a text in quotes is needed, not a whole number"},
        {std::string(kBaseBoard) + "tune = true\n",
         "board.toml:11: tune: a file name in quotes is needed, not true or false"},
        // Tunes.
        {std::string(kBaseBoard) + "tune = \"\"\n",
         "board.toml:11: tune: the file name is empty; name a RAD 1.0 module or a tune score, or "
         "leave tune out for the built-in tune"},
        {std::string(kBaseBoard) + "tune = \"gone.rad\"\n",
         "board.toml:11: tune: gone.rad: cannot read gone.rad: No such file or directory"},
        {std::string(kBaseBoard) + "tune = \"cut.rad\"\n",
         "board.toml:11: tune: cut.rad: the player cannot play it safely: " +
             *checkModule(brokenModule),
         {{"cut.rad", brokenModule}}},
        {std::string(kBaseBoard) + "tune = \"notes.txt\"\n",
         "board.toml:11: tune: notes.txt: neither a RAD 1.0 module nor a tune score the compiler "
         "takes: line 1: unknown statement 'hello'",
         {{"notes.txt", bytesOf("hello world\n")}}},
        // Several faults: the earliest in the file is told, whatever the keys, and a tune is not
        // read for a board with another fault.
        {withLine("sysop", "sysop = \"Dørvo\"") + "sysopp = 1\n",
         "board.toml:3: sysop: \"ø\" " + font},
        {"web = \"pay.example/$5\"\n" + withLine("web", "", withLine("sysop", "sysop = \"Dørvo\"")),
         "board.toml:1: web: \"$\" " + farewell},
        {withLine("musician", "", withLine("phone", "phone = \"555\\t0102\"")),
         "board.toml:2: phone: U+0009 " + font},
        {withLine("name", "", withLine("node", "node = \"21:25000/10001\"")) +
             "name = \"tav.lin\"\n",
         "board.toml:5: node: caption 4 \"ravelund 21:25000/10001\" has 23 characters; at most "
         "21 fit, so network and node together may have at most 20"},
        {withLine("sysop", "sysop = \"Dørvo\"") + "tune = \"gone.rad\"\n",
         "board.toml:3: sysop: \"ø\" " + font},
        // Not TOML at all.
        {withLine("artist", "artist = \"pulko"),
         "board.toml:4: not a TOML file: Error while parsing string: unescaped control characters "
         "other than TAB (U+0009) are explicitly prohibited"},
        {std::string(kBaseBoard) + "sysop = \"again\"\n",
         "board.toml:11: not a TOML file: Error while parsing key-value pair: cannot redefine "
         "existing string 'sysop'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BoardOrError parsed = parse(c.text, c.tunes);
        EXPECT_FALSE(parsed.board);
        EXPECT_EQ(parsed.error, c.message);
    }
}

// The page's two steps, a draft up to the tune and then the tune: the draft names the tune (none
// without a tune key, none for a board with another fault), and finishing it gives what
// parseBoard gives, a tune's fault told at the tune key's line.
TEST(BoardParser, ADraftNamesItsTuneAndFinishesAsTheWholeParse) {
    // The stored tune serves as the file the board names. Taking begin and end from two calls
    // works because both results view the same stored bytes.
    const TuneFiles tunes = {
        {"nord.rad", std::vector<std::uint8_t>(storedTune().begin(), storedTune().end())}};
    // This loader has an error text of its own, so the last checks can see that finishBoard passes
    // on what the loader says.
    const auto loader = [&tunes](std::string_view name) {
        const auto found = tunes.find(name);
        return found == tunes.end() ? TuneFile{{}, "not fetched"} : TuneFile{found->second, {}};
    };
    const std::string withTune = std::string(kBaseBoard) + "tune = \"nord.rad\"\n";
    const std::string withMissingTune = std::string(kBaseBoard) + "tune = \"gone.rad\"\n";
    // The three ways a draft can go: no tune key, a tune the loader has, and a tune it lacks. The
    // third still makes a good draft, as the tune is not looked for until the board is finished.
    for (const std::string& text : {std::string(kBaseBoard), withTune, withMissingTune}) {
        SCOPED_TRACE(text);
        const BoardDraftOrError draft = readBoardDraft(text, kLabel);
        ASSERT_TRUE(draft.draft) << draft.error;
        const BoardOrError finished = finishBoard(*draft.draft, loader);
        const BoardOrError whole = parseBoard(text, kLabel, loader);
        // On success both errors should be empty, so this comparison holds for good and bad boards
        // alike.
        EXPECT_EQ(finished.error, whole.error);
        // This must hold before the members are compared, since the condition below looks at the
        // whole parse but the comparisons also dereference the finished board.
        ASSERT_EQ(finished.board.has_value(), whole.board.has_value());
        if (whole.board) {
            EXPECT_EQ(finished.board->farewell, whole.board->farewell);
            EXPECT_EQ(finished.board->captions, whole.board->captions);
            EXPECT_EQ(finished.board->tune, whole.board->tune);
        }
    }
    // A board without a tune key gives no name at all, which differs from an empty name. A caller
    // can tell from this whether there is a file to fetch.
    EXPECT_EQ(readBoardDraft(kBaseBoard, kLabel).draft->tuneName, std::nullopt);
    EXPECT_EQ(readBoardDraft(withTune, kLabel).draft->tuneName, "nord.rad");
    EXPECT_EQ(finishBoard(*readBoardDraft(withMissingTune, kLabel).draft, loader).error,
              "board.toml:11: tune: gone.rad: not fetched");
    // The tune key is fine here but sysop has the wrong type, so there must be no draft and thus
    // no tune to ask for. The message is the one the whole parse gives.
    const BoardDraftOrError bad = readBoardDraft(withLine("sysop", "sysop = 3", withTune), kLabel);
    EXPECT_FALSE(bad.draft);
    EXPECT_EQ(bad.error, parse(withLine("sysop", "sysop = 3", withTune), tunes).error);
}

// The shipped layout rule on its own: a shipped length keeps its x, any other is centred.
TEST(BoardParser, CaptionXKeepsShippedLengthsAndCentresOthers) {
    // A text length and the x it should get; the shipped length and x that captionX also takes are
    // filled in by the loop.
    struct Case {
        TextSize size;
        int characters;
        int x;
    };
    // The first large case and the first small one have the shipped length and keep 40 and 24,
    // where centring would give 44 and 32. The rest are centred: 8 large letters are 8 * 23 + 1 =
    // 185 wide, and (320 - 185) / 2 rounds down to 67. Eighteen small letters also come to 24, but
    // by centring: (320 - 271) / 2.
    const Case cases[] = {
        {TextSize::kLarge, 10, 40}, {TextSize::kLarge, 1, 148}, {TextSize::kLarge, 8, 67},
        {TextSize::kLarge, 9, 56},  {TextSize::kLarge, 11, 33}, {TextSize::kLarge, 13, 10},
        {TextSize::kSmall, 17, 24}, {TextSize::kSmall, 10, 84}, {TextSize::kSmall, 16, 39},
        {TextSize::kSmall, 18, 24}, {TextSize::kSmall, 21, 2},
    };
    for (const auto& [size, characters, x] : cases) {
        // Ten large letters at 40 are the shipped phone number, and seventeen small ones at 24 the
        // shipped network and node line.
        const int shippedCharacters = size == TextSize::kLarge ? 10 : 17;
        const int shippedX = size == TextSize::kLarge ? 40 : 24;
        EXPECT_EQ(captionX(size, characters, shippedCharacters, shippedX), x)
            << (size == TextSize::kLarge ? "large, " : "small, ") << characters << " characters";
    }
}

TEST(BoardSearch, CandidatesFollowTheEnvironment) {
    // A null pointer stands for a variable that is not set, as getenv gives it, and an empty
    // string for one set to nothing.
    struct Case {
        const char* xdgConfigHome;
        const char* home;
        std::vector<fs::path> candidates;
    };
    // The system file ends the list in each case, whatever the two variables hold.
    const fs::path system = "/etc/tav0lin/board.toml";
    // A usable XDG_CONFIG_HOME replaces the folder under HOME instead of going before it, so the
    // first case has no /h entry. When it is unset, empty or relative, HOME is used, and a
    // relative or empty HOME is skipped in turn, which leaves the system file alone.
    const Case cases[] = {
        {"/x", "/h", {"/x/tav0lin/board.toml", system}},
        {nullptr, "/h", {"/h/.config/tav0lin/board.toml", system}},
        {"", "/h", {"/h/.config/tav0lin/board.toml", system}},
        {nullptr, nullptr, {system}},
        {"", "", {system}},
        {"/x", nullptr, {"/x/tav0lin/board.toml", system}},
        // The XDG rule: a relative path is ignored.
        {"x", "/h", {"/h/.config/tav0lin/board.toml", system}},
        {"x", "h", {system}},
    };
    for (const Case& c : cases) {
        // The two conditional texts keep a null pointer from being streamed as a string.
        EXPECT_EQ(boardFileCandidates(c.xdgConfigHome, c.home), c.candidates)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << ", "
            << (c.home ? c.home : "(unset)");
    }
}

TEST(BoardSearch, TheReadmeAndEveryProgramsHelpGiveTheOneLookup) {
    // The shipped board file lies one folder below the project's root, so going up twice from it
    // reaches the README.
    const fs::path readme =
        fs::path(TAV0LIN_SHIPPED_BOARD_FILE).parent_path().parent_path() / "README.md";
    const std::string text = testing_tools::readFile(readme);
    const std::string user(kUserBoardFile);
    // The sentence is put together from the constants the lookup itself uses, so changing a path
    // in the code fails this test until the README says the same.
    const std::string lookup = "The programs take the first of `--board FILE`, `$XDG_CONFIG_HOME/" +
                               user + "` (or `~/.config/" + user + "`), `" +
                               std::string(kSystemBoardFile) + "` and the board built into them.";
    // The README wraps its lines: compare with the line ends as spaces.
    std::string flowing = text;
    // Each line end becomes one space, so the sentence may be wrapped between any two words, but
    // its lines must not be indented.
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    EXPECT_NE(flowing.find(lookup), std::string::npos) << lookup;
    const std::string help = boardOptionHelp(17);
    EXPECT_NE(help.find("$XDG_CONFIG_HOME/" + user), std::string::npos) << help;
    // Besides being there, the places must be listed in the order in which they are searched. A
    // missing user or system path is found at npos, the largest value, and fails one of these two
    // comparisons.
    EXPECT_LT(help.find("~/.config/" + user), help.find(std::string(kSystemBoardFile))) << help;
    EXPECT_LT(help.find(std::string(kSystemBoardFile)), help.find("built-in board")) << help;
}

// Gives each test a fresh scratch folder to lay out board files in, and removes it with all its
// contents afterwards.
class BoardFiles : public testing::Test {
  protected:
    void SetUp() override { folder_ = testing_tools::freshScratchFolder("board-files"); }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes a file under the scratch folder, making the folders in its name first, and returns
    // the full path. A second write to the same name replaces the earlier content.
    fs::path write(const std::string& name, std::string_view text) const {
        const fs::path path = folder_ / name;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test or a program reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path folder_;
};

TEST_F(BoardFiles, TheFirstCandidateThereIsReadAndABadOneIsNeverPassedOver) {
    const fs::path missing = folder_ / "missing" / "board.toml";
    // "plain" is a file, so a path below it fails in another way than one in a missing folder.
    // Both must count as nothing there, and the search must go on.
    const fs::path notAFolder = write("plain", "") / "board.toml";
    const fs::path good = write("good/board.toml", withLine("name", "name = \"good\""));
    const fs::path other = write("other/board.toml", withLine("name", "name = \"other\""));
    const fs::path bad = write("bad/board.toml", withLine("sysop", "sysop = 3"));

    // Two candidates that are not there come before the good one, and another readable board comes
    // after it, so the name shows which one was taken.
    const std::vector<fs::path> goodFirst = {missing, notAFolder, good, other};
    const BoardOrError found = findBoard(std::nullopt, goodFirst);
    ASSERT_TRUE(found.board) << found.error;
    EXPECT_EQ(readable(found.board->logo.text()), "good");

    // A good board follows the bad one. Falling back to it would hide the mistake from the user,
    // so the bad board's own message is expected.
    const std::vector<fs::path> badFirst = {missing, bad, good};
    EXPECT_EQ(findBoard(std::nullopt, badFirst).error,
              bad.string() + ":3: sysop: a text in quotes is needed, not a whole number");

    // --board goes before every candidate; nothing there is the built-in board.
    const BoardOrError given = findBoard(other, goodFirst);
    ASSERT_TRUE(given.board) << given.error;
    EXPECT_EQ(readable(given.board->logo.text()), "other");
    const std::vector<fs::path> none = {missing};
    const BoardOrError builtin = findBoard(std::nullopt, none);
    ASSERT_TRUE(builtin.board) << builtin.error;
    // The comparison is with the built-in board and not with the shipped texts, as a build may
    // have another board built in.
    EXPECT_EQ(builtin.board->farewell, parseBuiltinBoard().board->farewell);
}

TEST_F(BoardFiles, TheTuneIsNamedFromTheBoardsFolder) {
    const std::string score =
        testing_tools::readFile(fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() / "second.score");
    // The score lies in a sibling folder of the board's, so the name "../music/nord.score" leads
    // to it from the board's folder and not from the folder the test runs in.
    write("music/nord.score", score);
    const fs::path board =
        write("boards/board.toml", std::string(kBaseBoard) + "tune = \"../music/nord.score\"\n");
    const BoardOrError read = readBoardFile(board);
    ASSERT_TRUE(read.board) << read.error;
    // The score must have been found, read and compiled to the same bytes as by a direct call of
    // the compiler.
    EXPECT_TRUE(read.board->tune == secondScoreModule());
}

// The shipped board copied anywhere alone, no tune beside it, is the built-in board: the same
// farewell and the built-in tune. Its example tune line, out of its comment, names a tune of one's
// own beside the copy.
TEST_F(BoardFiles, TheShippedBoardCopiedAloneIsTheBuiltInBoard) {
    const std::string shipped = testing_tools::readFile(TAV0LIN_SHIPPED_BOARD_FILE);
    // The folder holds the board and nothing else, so this would fail if the shipped file named a
    // tune outside a comment.
    const BoardOrError alone = readBoardFile(write("alone/board.toml", shipped));
    ASSERT_TRUE(alone.board) << alone.error;
    const BoardOrError builtin = parseBuiltinBoard();
    ASSERT_TRUE(builtin.board) << builtin.error;
    EXPECT_EQ(alone.board->farewell, builtin.board->farewell);
    EXPECT_TRUE(alone.board->tune ==
                std::vector<std::uint8_t>(storedTune().begin(), storedTune().end()));

    constexpr std::string_view kExampleTuneLine = "# tune = \"mytune.rad\"";
    const std::size_t example = shipped.find(kExampleTuneLine);
    // The replacement below needs a valid position; with npos, replace would throw. It also tells
    // when the example line in the shipped file has been reworded.
    ASSERT_NE(example, std::string::npos) << "the shipped board's example tune line";
    std::string own = shipped;
    // Takes the comment sign away and names a score instead of a module, as the second board's
    // score is what gets written beside this copy.
    own.replace(example, kExampleTuneLine.size(), "tune = \"mytune.score\"");
    write("own/mytune.score",
          testing_tools::readFile(fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() /
                                  "second.score"));
    const BoardOrError withTune = readBoardFile(write("own/board.toml", own));
    ASSERT_TRUE(withTune.board) << withTune.error;
    EXPECT_TRUE(withTune.board->tune == secondScoreModule());
}

// Nothing but a regular file of bounded size is read: a FIFO, a device or a folder is refused
// before any read could wait or run on.
TEST_F(BoardFiles, OnlyBoundedRegularFilesAreRead) {
    // Nothing ever writes to this FIFO, so a plain open for reading would wait for ever and the
    // test would hang.
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One byte over the limit, while the next file is exactly at it, so the two pin the limit from
    // both sides.
    const fs::path large = write("large.toml", std::string(kMaxBoardFileBytes + 1, '#'));
    // The filling is one long TOML comment that starts after the base board's last line end. The
    // file thus reaches the limit and still holds a good board.
    const fs::path largest =
        write("largest.toml",
              std::string(kBaseBoard) + std::string(kMaxBoardFileBytes - kBaseBoard.size(), '#'));
    // The board itself is small and good here. The tune beside it is one byte over its own limit,
    // which is separate from the one for boards.
    const fs::path bigTune = write("big/board.toml", std::string(kBaseBoard) + "tune = \"t\"\n");
    write("big/t", std::string(kMaxTuneFileBytes + 1, ' '));
    const fs::path fifoTune =
        write("fifo-tune.toml", std::string(kBaseBoard) + "tune = \"fifo\"\n");
    struct Case {
        fs::path board;
        std::string message;
    };
    const Case cases[] = {
        {fifo, fifo.string() + " is not a regular file; name a board file"},
        {"/dev/zero", "/dev/zero is not a regular file; name a board file"},
        {folder_, folder_.string() + " is not a regular file; name a board file"},
        {folder_ / "none.toml",
         "cannot read " + (folder_ / "none.toml").string() + ": No such file or directory"},
        {large, large.string() + " is larger than 16 KiB, too large for a board file"},
        {bigTune, bigTune.string() + ":11: tune: t: " + (folder_ / "big" / "t").string() +
                      " is larger than 1 MiB, too large for a RAD 1.0 module or tune score"},
        {fifoTune, fifoTune.string() + ":11: tune: fifo: " + fifo.string() +
                       " is not a regular file; name a RAD 1.0 module or tune score"},
    };
    for (const Case& c : cases) {
        const BoardOrError read = readBoardFile(c.board);
        EXPECT_FALSE(read.board) << c.board;
        EXPECT_EQ(read.error, c.message);
    }
    // The limit itself is still allowed, so this board must parse.
    const BoardOrError atTheLimit = readBoardFile(largest);
    EXPECT_TRUE(atTheLimit.board) << atTheLimit.error;
}

// The programs with a board file: a bad one ends them before anything is shown, with one line
// and status 1; --board without a file is a usage error.
struct ProgramRun {
    // The name with which the program begins its messages, used to build the expected text.
    std::string name;
    std::string path;
    std::vector<std::string> arguments;  // besides --board
};

// One run for each way of starting a program: the capture tool comes three times, as writing
// frames, writing sound and printing the farewell are separate modes. The door is listed when its
// path is defined for the build. The short lengths keep a run brief should a program accept a
// board it ought to refuse.
std::vector<ProgramRun> programRuns(const fs::path& out) {
    return {
        {"tav0lin", TAV0LIN_INTRO_PATH, {"--mute"}},
        {"tav0lin-capture", TAV0LIN_CAPTURE_PATH, {"--last", "1", "--out", out.string()}},
        {"tav0lin-capture",
         TAV0LIN_CAPTURE_PATH,
         {"--wav", (out / "t.wav").string(), "--seconds", "1"}},
        {"tav0lin-capture", TAV0LIN_CAPTURE_PATH, {"--farewell"}},
#ifdef TAV0LIN_DOOR_PATH
        {"tav0lin-door", TAV0LIN_DOOR_PATH, {"--seconds", "1"}},
#endif
    };
}

// No display to reach: a program that got as far as its window would say so instead.
const testing_tools::EnvironmentChanges kNoDisplay = {
    "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
    "ASAN_OPTIONS=detect_leaks=0"};

TEST_F(BoardFiles, ABadBoardEndsEveryProgramBeforeAnythingIsShown) {
    const fs::path bad = write("bad/board.toml", withLine("sysop", "sysop = \"Dørvo\""));
    const std::string message =
        bad.string() +
        ":3: sysop: \"ø\" is not in the intro's font; use a-z, 0-9, space and "
        ": - / ( )\n";
    // This folder is named in the arguments but not made, so finding it afterwards would mean that
    // a program had begun to write output. The io folder is for the test's own use and has to
    // exist.
    const fs::path out = folder_ / "out";
    const fs::path io = folder_ / "io";
    fs::create_directories(io);
    for (const ProgramRun& program : programRuns(out)) {
        SCOPED_TRACE(program.name + " " + testing::PrintToString(program.arguments));
        std::vector<std::string> arguments = program.arguments;
        // The option goes in front of the program's own arguments, so that each mode is tried with
        // the same bad board.
        arguments.insert(arguments.begin(), {"--board", bad.string()});
        const testing_tools::ToolResult result =
            testing_tools::runTool(program.path, arguments, io, {}, kNoDisplay);
        // Status 1 stands for a fault in the board, as against 2 for a fault in the command line.
        EXPECT_EQ(result.status, 1);
        // The whole error output is compared, so a complaint about the missing display, or a
        // second line of any kind, fails the test.
        EXPECT_EQ(result.err, program.name + ": " + message);
        // No terminal bytes, no farewell, no file.
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

// A board file's text reaches the sysop's terminal only as printable text: a key, a tune's name
// and a caption holding control characters, in every program's message.
TEST_F(BoardFiles, ControlCharactersInABoardReachNoTerminalRaw) {
    struct Case {
        const char* what;
        std::string board;
        std::string message;  // after the file's name and line
    };
    const Case cases[] = {
        {"a key that clears the screen and retitles the window",
         std::string(kBaseBoard) + "\"\\u001b[2J\\u001b]0;pwnd\\u0007\" = 1\n",
         ":11: \"\\x1B[2J\\x1B]0;pwnd\\x07\" is not a board key, probably a typo; the keys are "},
        {"a tune name with ESC", std::string(kBaseBoard) + "tune = \"\\u001b[2Jgone.rad\"\n",
         ":11: tune: \\x1B[2Jgone.rad: cannot read "},
        {"a tune name that turns the line right to left",
         std::string(kBaseBoard) + "tune = \"\\u202Edar.enog\"\n",
         ":11: tune: \\u202Edar.enog: cannot read "},
        {"a caption with C1's CSI", withLine("sysop", "sysop = \"d\\u009b2J\""),
         ":3: sysop: \"\\u009B\" is not in the intro's font"},
    };
    const fs::path out = folder_ / "out";
    const fs::path io = folder_ / "io";
    fs::create_directories(io);
    for (const Case& c : cases) {
        // The same file is rewritten for each case, and all the programs then read that one.
        const fs::path board = write("hostile/board.toml", c.board);
        for (const ProgramRun& program : programRuns(out)) {
            SCOPED_TRACE(std::string(c.what) + ", " + program.name);
            std::vector<std::string> arguments = program.arguments;
            arguments.insert(arguments.begin(), {"--board", board.string()});
            const testing_tools::ToolResult result =
                testing_tools::runTool(program.path, arguments, io, {}, kNoDisplay);
            EXPECT_EQ(result.status, 1);
            // The start of the message is enough here, as the rest is the list of keys, the reason
            // the read failed or the font's characters, which other tests check in full.
            EXPECT_TRUE(result.err.starts_with(program.name + ": " + board.string() + c.message))
                << result.err;
            // The last two bytes are the first bytes of characters in UTF-8: U+009B is written C2
            // 9B and U+202E begins with E2. Finding neither shows that the characters were not
            // passed on in their encoded form. The length 5 is given so that the string is taken
            // as counted bytes.
            EXPECT_EQ(result.err.find_first_of(std::string("\x1B\x07\x7F\xC2\xE2", 5)),
                      std::string::npos)
                << result.err;
            // One line end in all, so the board's text has not split the message over several
            // lines.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        }
    }
}

TEST_F(BoardFiles, BoardWithoutAFileIsAUsageError) {
    const fs::path io = folder_ / "io";
    fs::create_directories(io);
    for (const ProgramRun& program : programRuns(folder_ / "out")) {
        SCOPED_TRACE(program.name + " " + testing::PrintToString(program.arguments));
        // The two ways to leave out the file have different messages: an equals sign with nothing
        // after it is an empty name, while the bare option has no value at all.
        for (const auto& [option, problem] :
             {std::pair<std::string, std::string>{"--board=",
                                                  "--board needs a name, not an empty one"},
              {"--board", "--board needs a value"}}) {
            std::vector<std::string> arguments = program.arguments;
            // The option has to come last. In front, as in the other tests, a bare --board would
            // take the program's next argument as its file name.
            arguments.push_back(option);
            const testing_tools::ToolResult result =
                testing_tools::runTool(program.path, arguments, io, {}, kNoDisplay);
            // A wrong command line gives status 2, which tells it from a bad board with status 1.
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err,
                      program.name + ": " + problem + "; see '" + program.name + " --help'\n");
            EXPECT_EQ(result.out, "");
        }
    }
}

// Without --board: XDG_CONFIG_HOME's board, else ~/.config's when it is unset or empty; a bad
// one there is an error, not a reason to look further.
TEST_F(BoardFiles, ProgramsLookInTheConfigFolders) {
    const std::string second = testing_tools::readFile(TAV0LIN_SECOND_BOARD_FILE);
    const std::string score =
        testing_tools::readFile(fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() / "second.score");
    // Both places get the same board, so the output is the same whichever is used, and each case's
    // environment decides which one can be reached. The score goes beside each copy, because a
    // tune is looked up from its board's folder.
    for (const char* folder : {"xdg/tav0lin", "home/.config/tav0lin"}) {
        write(std::string(folder) + "/board.toml", second);
        write(std::string(folder) + "/second.score", score);
    }
    // This board has a fault on its first line, and its folder is used as XDG_CONFIG_HOME below.
    const fs::path bad = write("bad/tav0lin/board.toml", "name = 7\n");
    const BoardOrError secondBoard = readBoardFile(TAV0LIN_SECOND_BOARD_FILE);
    ASSERT_TRUE(secondBoard.board) << secondBoard.error;
    const std::string& farewell = secondBoard.board->farewell;
    const std::string xdg = "XDG_CONFIG_HOME=" + (folder_ / "xdg").string();
    const std::string home = "HOME=" + (folder_ / "home").string();
    struct Case {
        testing_tools::EnvironmentChanges environment;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // A variable's bare name takes it out of the environment, and a name with "=" and nothing
    // after it sets it empty; both must lead to HOME. The first case gives a HOME that does not
    // exist, so XDG_CONFIG_HOME has to be enough. In the fourth HOME holds a good board, but the
    // bad one found before it must still end the program.
    const Case cases[] = {
        {{xdg, "HOME=/nonexistent"}, {}, 0, farewell, ""},
        {{"XDG_CONFIG_HOME", home}, {}, 0, farewell, ""},
        {{"XDG_CONFIG_HOME=", home}, {}, 0, farewell, ""},
        {{"XDG_CONFIG_HOME=" + (folder_ / "bad").string(), home},
         {},
         1,
         "",
         "tav0lin-capture: " + bad.string() +
             ":1: name: a text in quotes is needed, not a whole number\n"},
        // --board goes first.
        {{"XDG_CONFIG_HOME=" + (folder_ / "bad").string()},
         {"--board", TAV0LIN_SHIPPED_BOARD_FILE},
         0,
         testing_tools::shippedBoard().farewell,
         ""},
    };
    const fs::path io = folder_ / "io";
    fs::create_directories(io);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.environment));
        std::vector<std::string> arguments = c.arguments;
        // The farewell mode is used because it prints the board's texts straight to the output, so
        // the output shows which board was found.
        arguments.push_back("--farewell");
        const testing_tools::ToolResult result =
            testing_tools::runTool(TAV0LIN_CAPTURE_PATH, arguments, io, {}, c.environment);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// The glyph bytes of readable text, written out here rather than taken from the font's table.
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
    // The drawing functions and the board's own texts use this end mark, so it is part of the
    // expected bytes.
    bytes.push_back(0xFF);
    return bytes;
}

// tests/data/boards/second, which differs from the shipped board in every text and brings its
// own tune, through the capture tool: each mode shows it.
class SecondBoard : public testing_tools::ToolTest {
  protected:
    SecondBoard() : ToolTest("second-board", TAV0LIN_CAPTURE_PATH) {}

    // Runs the tool with the second board put before the given arguments. They are taken by value,
    // as the list is changed here.
    testing_tools::ToolResult capture(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--board", TAV0LIN_SECOND_BOARD_FILE});
        return run(arguments);
    }
};

TEST_F(SecondBoard, FarewellShowsItsTextsAsWritten) {
    const testing_tools::ToolResult result = capture({"--farewell"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Capitals, the ampersand and the quotes come out as the board has them, although the frames
    // show the same sysop and network in lower case.
    EXPECT_EQ(result.out,
              "-Nordlicht-\r\n\nnode #1: 0199-42\r\nopped by Ilse\r\nall art by mrx\r\n"
              "connected to FidoNet (2:240/5)\r\nANSI art & MOD files \\o/ -- \"no warez\"\r\n\n"
              "music by Ilse (2a03 remix)\r\ncode by brulf of Quintarell // Vendramoor\r\n\n"
              "telnet://nordlicht.example:2323 -- Visit us!\r\n\n");
}

// Each caption frame as the tool writes it, and the picture drawn from the board's values: the
// logo from its name, each caption's text where the layout rule puts it.
TEST_F(SecondBoard, FramesShowItsLogoAndCaptionsWhereTheyBelong) {
    // The tool gets this seed on its command line and the picture made here gets it directly. The
    // noise depends on it, so the frames could not be equal byte for byte with two different
    // seeds.
    constexpr std::uint16_t kSeed = 4660;
    const BoardOrError board = readBoardFile(TAV0LIN_SECOND_BOARD_FILE);
    ASSERT_TRUE(board.board) << board.error;
    struct Shown {
        std::string text;
        int x;
    };
    // x = (320 - w) / 2 rounded down, w = 23n + 1 or 15n + 1; "connected to" stays at 64.
    const Shown captions[kCaptionCount] = {
        {"0199-42", 79},
        {"opped by ilse", 62},
        {"all art by mrx", 54},
        {"connected to", 64},
        {"fidonet 2:240/5", 47},
        {"ansi art", 99},
        {"and warez-free mods", 17},
    };
    const fs::path frames = work() / "frames";
    // The range has to take in each of the caption frames, since the loop below reads one raw file
    // for every caption.
    const testing_tools::ToolResult result =
        capture({"--seed", std::to_string(kSeed), "--first", "97", "--last", "695", "--out",
                 frames.string(), "--raw"});
    ASSERT_EQ(result.status, 0) << result.err;

    // The backdrop with the name's logo, and its corner of 23n + 15 columns rounded up to 4.
    const auto backdrop = std::make_unique<PlaneWindow>();
    buildBackdrop(*backdrop, kSeed, glyphBytesOf("nordlicht"));
    constexpr int kCornerColumns = 224;
    const auto picture = std::make_unique<Picture>();
    startPicture(*picture, *board.board, kSeed);
    // The board's logo, as parsed, must give the same backdrop as the name's glyph bytes written
    // out by hand.
    EXPECT_TRUE(picture->backdrop == *backdrop);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::size_t at = pixelOffset(x, y);
            const bool inCorner = y < 32 && x < kCornerColumns;
            // Before the first frame the overlay holds nothing but the logo's corner: nine letters
            // need 9 * 23 + 15 = 222 columns, rounded up to 224.
            ASSERT_EQ(picture->overlay[at], inCorner ? (*backdrop)[at] : 0) << x << ", " << y;
        }
    }

    // Counts the frames made so far. A picture moves forward one frame at a time and is carried
    // over from caption to caption, so the caption frames have to be in ascending order.
    std::uint32_t made = 0;
    for (std::size_t i = 0; i < kCaptionCount; ++i) {
        const std::uint32_t frame = kCaptionFrames[i];
        while (made < frame) {
            makeFrame(*picture);
            ++made;
        }
        std::string name = std::to_string(frame);
        // File names have six digits, so frame 97 is read from frame-000097.raw.
        name.insert(0, 6 - name.size(), '0');
        const std::string captured = testing_tools::readFile(frames / ("frame-" + name + ".raw"));
        // The tool ran as a separate process, so equal bytes show that it drew this board from
        // this seed just as the picture made here did.
        EXPECT_EQ(captured, std::string(reinterpret_cast<const char*>(picture->frameBuffer.data()),
                                        picture->frameBuffer.size()))
            << "frame " << frame;

        // Starting from the picture's own overlay leaves the area outside the caption band out of
        // the comparison. The band itself is rebuilt below from the backdrop, the text and the
        // blur.
        auto expected = std::make_unique<Plane>(picture->overlay);
        const auto band = static_cast<std::ptrdiff_t>(kCaptionBandFirst);
        // The backdrop goes back into the band first, which clears the caption before it;
        // otherwise the old letters would show through the new text.
        std::copy_n(backdrop->begin() + band, kCaptionBandBytes, expected->begin() + band);
        const std::vector<std::uint8_t> text = glyphBytesOf(captions[i].text);
        if (i == 0) {
            drawLargeText(*expected, text, pixelOffset(captions[i].x, 104), kTextColour);
        } else {
            drawSmallText(*expected, text, pixelOffset(captions[i].x, 108), kTextColour);
        }
        // The blur comes last, so that the letters are blended into the backdrop. Drawing the text
        // after it would leave hard edges and a different plane.
        smoothBand(*expected);
        EXPECT_TRUE(*expected == picture->overlay)
            << "frame " << frame << " does not show \"" << captions[i].text << "\" at x "
            << captions[i].x;
    }
}

// The tune: its score made into a module by tav0lin-compose, played as the intro plays it.
TEST_F(SecondBoard, WavPlaysItsOwnTune) {
    // The module is made by the compose program and not by compileScore, so this test also covers
    // that tool's output file.
    const fs::path module = work() / "second.rad";
    const fs::path score = fs::path(TAV0LIN_SECOND_BOARD_FILE).parent_path() / "second.score";
    const testing_tools::ToolResult composed = testing_tools::runTool(
        TAV0LIN_COMPOSE_PATH, {score.string(), module.string()}, scratch_ / "io");
    ASSERT_EQ(composed.status, 0) << composed.err;
    const std::string moduleBytes = testing_tools::readFile(module);

    const fs::path wav = work() / "second.wav";
    const testing_tools::ToolResult result = capture({"--wav", wav.string(), "--seconds", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Renders two seconds in memory and gathers the parts in the order they arrive. The result is
    // comparable with the tool's file because the length is the same and the tool, given no
    // volume, should use the default.
    const auto render = [](std::span<const std::uint8_t> tune) {
        std::string bytes;
        renderTuneWav(tune, 2, kDefaultVolumePercent, [&bytes](std::span<const std::uint8_t> part) {
            bytes.append(reinterpret_cast<const char*>(part.data()), part.size());
        });
        return bytes;
    };
    const std::string heard = testing_tools::readFile(wav);
    EXPECT_TRUE(heard == render(std::vector<std::uint8_t>(moduleBytes.begin(), moduleBytes.end())));
    // The built-in tune must sound different; without this check, a tool that ignored the board's
    // tune could pass if both tunes gave the same sound.
    EXPECT_FALSE(heard == render(storedTune()));
}

}  // namespace
}  // namespace tav0lin
