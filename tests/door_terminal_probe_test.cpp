#include "door/protocol/terminal_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "door/pictures/graphics_tier.h"

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;

const SteadyTime kStart{};

// The queries of each round, as the terminals below were asked them.
const std::string kFirstRound =
    "\x1b"
    "7\x1b[255;255H\x1b[6n\x1b"
    "8\x1b[c";
// For a caller the door writes UTF-8 to: é drawn at the top left, and the cursor reported again.
const std::string kFirstRoundUtf8 =
    "\x1b"
    "7\x1b[255;255H\x1b[6n\x1b[H\xC3\xA9\x1b[6n\x1b"
    "8\x1b[c";
const std::string kCtermRound = "\x1b[<c\x1b_SyncTERM:VER\x1b\\\x1b[c";
const std::string kCtermPixelsRound = "\x1b[?2;1;0S\x1b[?80$p\x1b[c";
const std::string kSynctermPixelsRound = "\x1b[?2;1;0S\x1b[?80$p\x1b_SyncTERM:Q;JXL\x1b\\\x1b[c";
const std::string kPaletteQuery =
    "\x1b]4;0;?;1;?;2;?;3;?;4;?;5;?;6;?;7;?;8;?;9;?;10;?;11;?;12;?;13;?;14;?;15;?\x1b\\";
const std::string kXtermRound =
    "\x1b[>c\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[m\x1b]4;255;?\x1b\\" + kPaletteQuery + "\x1b[c";
const std::string kXtermSixelRound =
    "\x1b[>c\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[m\x1b]4;255;?\x1b\\" + kPaletteQuery +
    "\x1b[?2;1;0S\x1b[?1;1;0S\x1b[c";

// XTerm(379)'s answer to the palette query, its default colours (each component 16 bits).
const std::string kXtermPaletteAnswer =
    "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"
    "\x1b]4;2;rgb:0000/cdcd/0000\x1b\\\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\"
    "\x1b]4;4;rgb:0000/0000/eeee\x1b\\\x1b]4;5;rgb:cdcd/0000/cdcd\x1b\\"
    "\x1b]4;6;rgb:0000/cdcd/cdcd\x1b\\\x1b]4;7;rgb:e5e5/e5e5/e5e5\x1b\\"
    "\x1b]4;8;rgb:7f7f/7f7f/7f7f\x1b\\\x1b]4;9;rgb:ffff/0000/0000\x1b\\"
    "\x1b]4;10;rgb:0000/ffff/0000\x1b\\\x1b]4;11;rgb:ffff/ffff/0000\x1b\\"
    "\x1b]4;12;rgb:5c5c/5c5c/ffff\x1b\\\x1b]4;13;rgb:ffff/0000/ffff\x1b\\"
    "\x1b]4;14;rgb:0000/ffff/ffff\x1b\\\x1b]4;15;rgb:ffff/ffff/ffff\x1b\\";
const std::array<PaletteColour, kTerminalPaletteColours> kXtermPalette = {{
    {0x00, 0x00, 0x00},
    {0xCD, 0x00, 0x00},
    {0x00, 0xCD, 0x00},
    {0xCD, 0xCD, 0x00},
    {0x00, 0x00, 0xEE},
    {0xCD, 0x00, 0xCD},
    {0x00, 0xCD, 0xCD},
    {0xE5, 0xE5, 0xE5},
    {0x7F, 0x7F, 0x7F},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00},
    {0x5C, 0x5C, 0xFF},
    {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

// One round: what the probe sends, and the terminal's answer to exactly that, byte for byte.
struct Exchange {
    std::string query;
    std::string answer;
};

// SyncTERM 1.10a (CTerm 1.332) at 80x25 with its status line shown, with JPEG XL, asked by a door
// that writes UTF-8: CTerm shows é's two bytes as two CP437 characters.
const std::vector<Exchange> kSyncterm = {
    {kFirstRoundUtf8, "\x1b[24;80R\x1b[1;3R\x1b[=67;84;101;114;109;1;332c"},
    {kCtermRound,
     "\x1b[<0;1;2;3;4;5;6;7;8c\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\"
     "\x1b[=67;84;101;114;109;1;332c"},
    {kSynctermPixelsRound,
     "\x1b[?2;0;640;384S\x1b[?80;2$y\x1b[=1;1-n\x1b[=67;84;101;114;109;1;332c"},
};
// The same without its status line, built without JPEG XL, display mode set by the BBS.
const std::vector<Exchange> kSynctermFullScreenWithoutJpegXl = {
    {kFirstRound, "\x1b[25;80R\x1b[=67;84;101;114;109;1;332c"},
    {kCtermRound,
     "\x1b[<0;1;2;3;4;5;6;7;8c\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\"
     "\x1b[=67;84;101;114;109;1;332c"},
    {kSynctermPixelsRound,
     "\x1b[?2;0;640;400S\x1b[?80;1$y\x1b[=1;0-n\x1b[=67;84;101;114;109;1;332c"},
};

// Recorded from XTerm(379) (Debian 12) under Xvfb, started as `xterm -geometry 80x25` in C.UTF-8.
const std::vector<Exchange> kXterm = {
    {kFirstRoundUtf8, "\x1b[25;80R\x1b[1;2R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
    {kXtermRound, "\x1b[>41;379;0c\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\" +
                      kXtermPaletteAnswer + "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
};

// VTE (GNOME Terminal 3.44, VTE 0.68) in its Tango palette, as VTE documents its answers: OSC 4 ;
// n ; rgb:RRRR/GGGG/BBBB, here ended by BEL; no answer to DECRQSS; é one column, as in UTF-8.
const std::vector<Exchange> kVte = {
    {kFirstRoundUtf8, "\x1b[24;80R\x1b[1;2R\x1b[?65;1;9c"},
    {kXtermRound,
     "\x1b[>65;6800;1c\x1b]4;255;rgb:eeee/eeee/eeee\x07"
     "\x1b]4;0;rgb:2e2e/3434/3636\x07\x1b]4;1;rgb:cccc/0000/0000\x07"
     "\x1b]4;2;rgb:4e4e/9a9a/0606\x07\x1b]4;3;rgb:c4c4/a0a0/0000\x07"
     "\x1b]4;4;rgb:3434/6565/a4a4\x07\x1b]4;5;rgb:7575/5050/7b7b\x07"
     "\x1b]4;6;rgb:0606/9898/9a9a\x07\x1b]4;7;rgb:d3d3/d7d7/cfcf\x07"
     "\x1b]4;8;rgb:5555/5757/5353\x07\x1b]4;9;rgb:efef/2929/2929\x07"
     "\x1b]4;10;rgb:8a8a/e2e2/3434\x07\x1b]4;11;rgb:fcfc/e9e9/4f4f\x07"
     "\x1b]4;12;rgb:7272/9f9f/cfcf\x07\x1b]4;13;rgb:adad/7f7f/a8a8\x07"
     "\x1b]4;14;rgb:3434/e2e2/e2e2\x07\x1b]4;15;rgb:eeee/eeee/ecec\x07"
     "\x1b[?65;1;9c"},
};
const std::array<PaletteColour, kTerminalPaletteColours> kTangoPalette = {{
    {0x2E, 0x34, 0x36},
    {0xCC, 0x00, 0x00},
    {0x4E, 0x9A, 0x06},
    {0xC4, 0xA0, 0x00},
    {0x34, 0x65, 0xA4},
    {0x75, 0x50, 0x7B},
    {0x06, 0x98, 0x9A},
    {0xD3, 0xD7, 0xCF},
    {0x55, 0x57, 0x53},
    {0xEF, 0x29, 0x29},
    {0x8A, 0xE2, 0x34},
    {0xFC, 0xE9, 0x4F},
    {0x72, 0x9F, 0xCF},
    {0xAD, 0x7F, 0xA8},
    {0x34, 0xE2, 0xE2},
    {0xEE, 0xEE, 0xEC},
}};

// XTerm(379) as `xterm -ti vt340 -geometry 80x25`, and at 132x50.
const std::vector<Exchange> kXtermVt340 = {
    {kFirstRound, "\x1b[25;80R\x1b[?63;1;2;4;6;9;15;16;22;28c"},
    {kXtermSixelRound,
     "\x1b[>19;379;0c\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\" +
         kXtermPaletteAnswer + "\x1b[?2;0;480;325S\x1b[?1;0;1024S\x1b[?63;1;2;4;6;9;15;16;22;28c"},
};
const std::vector<Exchange> kXtermVt340Large = {
    {kFirstRound, "\x1b[50;132R\x1b[?63;1;2;4;6;9;15;16;22;28c"},
    {kXtermSixelRound,
     "\x1b[>19;379;0c\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\" +
         kXtermPaletteAnswer + "\x1b[?2;0;792;650S\x1b[?1;0;1024S\x1b[?63;1;2;4;6;9;15;16;22;28c"},
};

const std::string kSynctermSoundRound =
    "\x1b_SyncTERM:Q;libsndfile\x1b\\\x1b_SyncTERM:Q;libsndfileFormat;32;100\x1b\\\x1b[c";

// Feeds an answer that arrived at `at` through the tokenizer; returns what the probe sends.
std::string deliver(TerminalProbe& probe, TerminalInput& input, std::string_view answer,
                    SteadyTime at) {
    input.feed(answer, at);
    std::string sent;
    while (const auto reply = input.takeReply()) {
        sent += probe.take(*reply, at);
    }
    return sent;
}

// Runs the probe against a terminal that answers each round 30 ms after it was sent.
TerminalCapabilities converse(const std::vector<Exchange>& terminal, TextEncoding encoding,
                              bool askAboutSound = false) {
    TerminalProbe probe(encoding, askAboutSound);
    TerminalInput input;
    SteadyTime now = kStart;
    std::string query(probe.start(now));
    for (const auto& [expected, answer] : terminal) {
        EXPECT_EQ(query, expected);
        EXPECT_FALSE(probe.finished());
        now += 30ms;
        query = deliver(probe, input, answer, now);
    }
    EXPECT_EQ(query, "");
    EXPECT_TRUE(probe.finished());
    EXPECT_EQ(input.takeKey(), std::nullopt);
    return probe.capabilities();
}

TEST(DoorTerminalProbe, RecordedTerminals) {
    TerminalCapabilities syncterm;
    syncterm.answered = true;
    syncterm.geometry.columns = 80;
    syncterm.geometry.rows = 24;
    syncterm.sixel = true;
    syncterm.geometry.pixelWidth = 640;
    syncterm.geometry.pixelHeight = 384;
    syncterm.cterm = true;
    syncterm.ctermRevision = 1332;
    syncterm.syncterm = true;
    syncterm.jpegXl = true;
    syncterm.sixelDisplayMode = false;
    syncterm.synctermVersion = "1.10a";
    syncterm.iceColours = true;
    syncterm.colours256 = true;
    syncterm.trueColour = true;
    syncterm.encoding = TextEncoding::kCp437;
    syncterm.utf8TestColumns = 2;
    // A BBS that says UTF-8 does not change SyncTERM's CP437, and CTerm's own CP437 is no UTF-8
    // translated again.
    EXPECT_EQ(converse(kSyncterm, TextEncoding::kUtf8), syncterm);
    EXPECT_FALSE(utf8ShownAsBytes(syncterm));
    EXPECT_TRUE(drawsJpegXl(syncterm));
    EXPECT_TRUE(zoomsPictures(syncterm));
    EXPECT_TRUE(zoomsSixels(syncterm));
    EXPECT_EQ(chooseGraphicsTier(syncterm, std::nullopt), GraphicsTier::kJpegXl);

    TerminalCapabilities fullScreen = syncterm;
    fullScreen.utf8TestColumns = std::nullopt;
    fullScreen.geometry.rows = 25;
    fullScreen.geometry.pixelWidth = 640;
    fullScreen.geometry.pixelHeight = 400;
    fullScreen.jpegXl = false;
    fullScreen.sixelDisplayMode = true;
    EXPECT_EQ(converse(kSynctermFullScreenWithoutJpegXl, TextEncoding::kCp437), fullScreen);
    EXPECT_FALSE(drawsJpegXl(fullScreen));
    EXPECT_EQ(chooseGraphicsTier(fullScreen, std::nullopt), GraphicsTier::kSixel);

    TerminalCapabilities xterm;
    xterm.answered = true;
    xterm.colours256 = true;
    xterm.trueColour = true;
    xterm.palette = kXtermPalette;
    xterm.encoding = TextEncoding::kUtf8;
    xterm.utf8TestColumns = 1;
    EXPECT_EQ(converse(kXterm, TextEncoding::kUtf8), xterm);
    EXPECT_FALSE(zoomsSixels(xterm));
    EXPECT_FALSE(drawsJpegXl(xterm));

    TerminalCapabilities vt340 = xterm;
    vt340.encoding = TextEncoding::kCp437;
    vt340.utf8TestColumns = std::nullopt;
    vt340.sixel = true;
    vt340.geometry.pixelWidth = 480;
    vt340.geometry.pixelHeight = 325;
    vt340.colourRegisters = 1024;
    EXPECT_EQ(converse(kXtermVt340, TextEncoding::kCp437), vt340);
    // xterm draws sixels at its own size: the door scales them.
    EXPECT_FALSE(zoomsSixels(vt340));

    vt340.geometry.columns = 132;
    vt340.geometry.rows = 50;
    vt340.geometry.pixelWidth = 792;
    vt340.geometry.pixelHeight = 650;
    EXPECT_EQ(converse(kXtermVt340Large, TextEncoding::kCp437), vt340);

    TerminalCapabilities vte;
    vte.answered = true;
    vte.geometry.rows = 24;
    vte.colours256 = true;
    vte.trueColour = true;
    vte.palette = kTangoPalette;
    vte.encoding = TextEncoding::kUtf8;
    vte.utf8TestColumns = 1;
    EXPECT_EQ(converse(kVte, TextEncoding::kUtf8), vte);
}

// The xterm round's palette answers, each colour written as the terminal gave it: the 16 colours
// are the terminal's only when it said all of them, each well formed.
TEST(DoorTerminalProbe, PaletteAnswersGiveTheTerminalsSixteenColoursOnlyWhenAllAreSaid) {
    // Colours 1..15 in 4-digit form, as xterm gives them; colour 0 as the case has it.
    std::string others;
    for (int index = 1; index < 16; ++index) {
        others += "\x1b]4;" + std::to_string(index) + ";rgb:1010/2020/3030\x1b\\";
    }
    struct Case {
        const char* name;
        std::string answer;
        std::optional<PaletteColour> first;  // none: no palette
    };
    const Case cases[] = {
        {"four digits", "\x1b]4;0;rgb:ffff/8080/0000\x1b\\" + others, PaletteColour{255, 128, 0}},
        {"two digits, BEL", "\x1b]4;0;rgb:ff/80/00\x07" + others, PaletteColour{255, 128, 0}},
        {"one digit", "\x1b]4;0;rgb:f/8/0\x1b\\" + others, PaletteColour{255, 136, 0}},
        {"three digits", "\x1b]4;0;rgb:fff/800/000\x1b\\" + others, PaletteColour{255, 128, 0}},
        {"upper case", "\x1b]4;0;rgb:FFFF/8080/0000\x1b\\" + others, PaletteColour{255, 128, 0}},
        {"one missing", others, std::nullopt},
        {"five digits", "\x1b]4;0;rgb:fffff/8080/0000\x1b\\" + others, std::nullopt},
        {"not hex", "\x1b]4;0;rgb:ffgf/8080/0000\x1b\\" + others, std::nullopt},
        {"two components", "\x1b]4;0;rgb:ffff/8080\x1b\\" + others, std::nullopt},
        {"a name", "\x1b]4;0;red\x1b\\" + others, std::nullopt},
        {"index 16", "\x1b]4;16;rgb:ffff/8080/0000\x1b\\" + others, std::nullopt},
        {"no index", "\x1b]4;;rgb:ffff/8080/0000\x1b\\" + others, std::nullopt},
    };
    for (const auto& [name, answer, first] : cases) {
        SCOPED_TRACE(name);
        TerminalProbe probe(TextEncoding::kUtf8);
        TerminalInput input;
        probe.start(kStart);
        EXPECT_EQ(deliver(probe, input, "\x1b[?65;1;9c", kStart + 10ms), kXtermRound);
        EXPECT_EQ(deliver(probe, input, answer + "\x1b[?65;1;9c", kStart + 20ms), "");
        ASSERT_TRUE(probe.finished());
        const auto& palette = probe.capabilities().palette;
        ASSERT_EQ(palette.has_value(), first.has_value());
        if (palette) {
            EXPECT_EQ((*palette)[0], *first);
            EXPECT_EQ((*palette)[15], (PaletteColour{16, 32, 48}));
        }
    }
}

// Where é left the cursor tells whether the terminal shows the door's UTF-8. XTerm(379) in C.UTF-8
// answered 1;2; in the C locale (Latin-1), and in C.UTF-8 given the bytes a BBS converting the
// door's output from CP437 makes of é (├⌐, E2 94 9C E2 8C 90), 1;3.
TEST(DoorTerminalProbe, Utf8TestCharacterTellsWhetherTheTerminalShowsTheDoorsUtf8) {
    struct Case {
        std::string reports;
        std::optional<std::uint32_t> columns;
        TextEncoding encoding;
    };
    const Case cases[] = {
        {"\x1b[25;80R\x1b[1;2R", 1, TextEncoding::kUtf8},
        {"\x1b[25;80R\x1b[1;3R", 2, TextEncoding::kCp437},
        // Neither one character nor two bytes, off the top row, or no second report: unknown,
        // and the encoding stays.
        {"\x1b[25;80R\x1b[1;4R", std::nullopt, TextEncoding::kUtf8},
        {"\x1b[25;80R\x1b[1;1R", std::nullopt, TextEncoding::kUtf8},
        {"\x1b[25;80R\x1b[2;3R", std::nullopt, TextEncoding::kUtf8},
        {"\x1b[25;80R", std::nullopt, TextEncoding::kUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reports));
        TerminalProbe probe(TextEncoding::kUtf8);
        TerminalInput input;
        EXPECT_EQ(probe.start(kStart), kFirstRoundUtf8);
        EXPECT_EQ(deliver(probe, input, c.reports + "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
                          kStart + 10ms),
                  kXtermRound);
        const auto& terminal = probe.capabilities();
        EXPECT_EQ(terminal.utf8TestColumns, c.columns);
        EXPECT_EQ(terminal.encoding, c.encoding);
        EXPECT_EQ(utf8ShownAsBytes(terminal), c.encoding == TextEncoding::kCp437);
        // The size is the first report's alone.
        EXPECT_EQ(terminal.geometry.rows, 25);
        EXPECT_EQ(terminal.geometry.columns, 80);
    }
    // A door that writes CP437 draws nothing and reads no second report.
    TerminalProbe cp437(TextEncoding::kCp437);
    TerminalInput input;
    EXPECT_EQ(cp437.start(kStart), kFirstRound);
    deliver(cp437, input, "\x1b[25;80R\x1b[1;3R\x1b[?64;1c", kStart + 10ms);
    EXPECT_EQ(cp437.capabilities().utf8TestColumns, std::nullopt);
    EXPECT_EQ(cp437.capabilities().encoding, TextEncoding::kCp437);
}

// A probe cut short (an Esc) owes the cursor reports it asked for and has not read: the door
// reads them before it ends, so that none reaches the BBS as keys.
TEST(DoorTerminalProbe, CursorReportsOwedByAProbeCutShort) {
    struct Case {
        TextEncoding encoding;
        std::string answered;
        std::uint32_t owed;
    };
    const Case cases[] = {
        {TextEncoding::kCp437, "", 1},
        {TextEncoding::kCp437, "\x1b[25;80R", 0},
        {TextEncoding::kUtf8, "", 2},
        {TextEncoding::kUtf8, "\x1b[25;80R", 1},
        {TextEncoding::kUtf8, "\x1b[25;80R\x1b[1;2R", 0},
        // More reports than were asked (a key that reads as one) owe nothing.
        {TextEncoding::kUtf8, "\x1b[25;80R\x1b[1;2R\x1b[1;2R", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answered));
        TerminalProbe probe(c.encoding);
        TerminalInput input;
        probe.start(kStart);
        deliver(probe, input, c.answered, kStart + 10ms);
        EXPECT_EQ(probe.cursorReportsOwed(), c.owed);
    }
    // A finished probe owes nothing: its rounds were answered, or the terminal answers nothing.
    TerminalProbe silent(TextEncoding::kUtf8);
    silent.start(kStart);
    silent.advance(kStart + kProbeTimeoutMilliseconds);
    EXPECT_EQ(silent.cursorReportsOwed(), 0u);
}

TEST(DoorTerminalProbe, SynctermIsAskedAboutSoundFilesOnlyWhenTheDoorHasMusic) {
    const std::string attributes = "\x1b[=67;84;101;114;109;1;332c";
    struct Case {
        const char* name;
        std::string answer;
        bool soundFiles;
        bool oggOpus;
    };
    const Case cases[] = {
        {"both", "\x1b[=7;100;1n\x1b[=7;101;32;100;1n", true, true},
        {"no libsndfile", "\x1b[=7;100;0n\x1b[=7;101;32;100;0n", false, false},
        {"no Opus in it", "\x1b[=7;100;1n\x1b[=7;101;32;100;0n", true, false},
        // A revision before the format query answers only the first.
        {"no format query", "\x1b[=7;100;1n", true, false},
        // Another format's answer, or a channel's state, is not Opus's.
        {"Vorbis", "\x1b[=7;100;1n\x1b[=7;101;32;96;1n", true, false},
        {"a channel", "\x1b[=7;2;1n", false, false},
    };
    for (const Case& c : cases) {
        std::vector<Exchange> terminal = kSyncterm;
        terminal.push_back({kSynctermSoundRound, c.answer + attributes});
        const TerminalCapabilities found = converse(terminal, TextEncoding::kUtf8, true);
        EXPECT_EQ(found.soundFiles, c.soundFiles) << c.name;
        EXPECT_EQ(found.oggOpus, c.oggOpus) << c.name;
    }
    // Without music to play, or of a CTerm that is not SyncTERM, nothing is asked.
    EXPECT_FALSE(converse(kSyncterm, TextEncoding::kUtf8, false).soundFiles);
    const std::vector<Exchange> ctermAlone = {
        {kFirstRound, "\x1b[24;80R" + attributes},
        {kCtermRound, "\x1b[<0;1;2;3;5;6;7c" + attributes},
    };
    EXPECT_FALSE(converse(ctermAlone, TextEncoding::kCp437, true).syncterm);
}

TEST(DoorTerminalProbe, PictureAnswersAreTakenOnlyFromTheirRoundAndTheirTerminal) {
    const std::string attributes = "\x1b[=67;84;101;114;109;1;331c";
    struct Case {
        const char* name;
        std::vector<Exchange> terminal;
        bool jpegXl;
        std::optional<bool> displayMode;
    };
    const Case cases[] = {
        // SyncTERM 1.331 draws JPEG XL but does not zoom it.
        {"SyncTERM 1.331",
         {{kFirstRound, "\x1b[25;80R" + attributes},
          {kCtermRound,
           "\x1b[<0;1;2;3;4;5;6;7;8c\x1b_SyncTERM:VER;SyncTERM 1.10\x1b\\" + attributes},
          {kSynctermPixelsRound, "\x1b[?2;0;640;400S\x1b[?80;4$y\x1b[=1;1-n" + attributes}},
         true,
         false},
        // A CTerm that is not SyncTERM is not asked about JPEG XL; its mode is unknown ("0").
        {"CTerm alone",
         {{kFirstRound, "\x1b[25;80R" + attributes},
          {kCtermRound, "\x1b[<0;1;2;3;4;5;6;7;8c" + attributes},
          {kCtermPixelsRound, "\x1b[?2;0;640;400S\x1b[?80;0$y\x1b[=1;1-n" + attributes}},
         false,
         std::nullopt},
        // Another mode's report, or a state report of another feature, says nothing.
        {"other reports",
         {{kFirstRound, "\x1b[25;80R" + attributes},
          {kCtermRound,
           "\x1b[<0;1;2;3;4;5;6;7;8c\x1b_SyncTERM:VER;SyncTERM 1.10\x1b\\" + attributes},
          {kSynctermPixelsRound, "\x1b[?81;1$y\x1b[=2;1-n\x1b[?80;1;1$y" + attributes}},
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalCapabilities found = converse(c.terminal, TextEncoding::kCp437);
        EXPECT_EQ(found.jpegXl, c.jpegXl);
        EXPECT_EQ(found.sixelDisplayMode, c.displayMode);
        EXPECT_EQ(found.ctermRevision, 1331u);
        EXPECT_FALSE(zoomsPictures(found));
        EXPECT_EQ(drawsJpegXl(found), c.jpegXl);
    }
    // A SyncTERM that decodes JPEG XL from its cache but has no blob verbs yet (before 1.329)
    // is sent no JPEG XL.
    TerminalCapabilities older;
    older.cterm = true;
    older.syncterm = true;
    older.jpegXl = true;
    older.ctermRevision = 1328;
    EXPECT_FALSE(drawsJpegXl(older));
    older.ctermRevision = 1329;
    EXPECT_TRUE(drawsJpegXl(older));
    // An xterm-like terminal's answers of the same shape are not CTerm's.
    TerminalProbe probe(TextEncoding::kCp437);
    TerminalInput input;
    probe.start(kStart);
    deliver(probe, input, kXtermVt340[0].answer, kStart + 10ms);
    deliver(probe, input, "\x1b[=1;1-n\x1b[?80;1$y\x1b[?64;1c", kStart + 20ms);
    ASSERT_TRUE(probe.finished());
    EXPECT_FALSE(probe.capabilities().jpegXl);
    EXPECT_EQ(probe.capabilities().sixelDisplayMode, std::nullopt);
}

TEST(DoorTerminalProbe, PrimaryAttributesChooseTheNextRound) {
    struct Case {
        std::string answer;
        bool sixel;
        std::string next;
    };
    const Case cases[] = {
        {"\x1b[?1;2c", false, kXtermRound},       // VT100 with advanced video
        {"\x1b[?4;6c", false, kXtermRound},       // VT132: its class is 4, not sixel
        {"\x1b[?62;4c", true, kXtermSixelRound},  // a VT220-class terminal with sixel
        {"\x1b[?65;1;9c", false, kXtermRound},
        {"\x1b[=67;84;101;114;109;1;332c", false, kCtermRound},
        // "CTerm" must be all of it: another "=" answer is no CTerm.
        {"\x1b[=67;84;101c", false, kXtermRound},
    };
    for (const auto& c : cases) {
        TerminalProbe probe(TextEncoding::kCp437);
        TerminalInput input;
        probe.start(kStart);
        EXPECT_EQ(deliver(probe, input, c.answer, kStart + 10ms), c.next)
            << testing::PrintToString(c.answer);
        EXPECT_EQ(probe.capabilities().sixel, c.sixel) << testing::PrintToString(c.answer);
        // The first round's trip is the link's round trip for the door's pacing.
        EXPECT_EQ(probe.roundTrip(), std::chrono::microseconds{10ms});
    }
    TerminalProbe silent(TextEncoding::kCp437);
    silent.start(kStart);
    silent.advance(kStart + kProbeTimeoutMilliseconds);
    EXPECT_EQ(silent.roundTrip(), std::nullopt);

    // A terminal that answers its first round 50 ms late, as one busy with its own start does,
    // and the later ones at once: the round trip is the quickest round's.
    TerminalProbe late(TextEncoding::kCp437);
    TerminalInput input;
    late.start(kStart);
    SteadyTime at = kStart + 50ms;
    for (const auto& [query, answer] : kSyncterm) {
        deliver(late, input, answer, at);
        at += 1200us;
    }
    EXPECT_TRUE(late.finished());
    EXPECT_EQ(late.roundTrip(), std::chrono::microseconds{1200});
}

TEST(DoorTerminalProbe, SilentTerminalIsPlainAnsiAfterTheDeadline) {
    TerminalProbe probe(TextEncoding::kUtf8);
    probe.start(kStart);
    EXPECT_EQ(probe.deadline(), kStart + kProbeTimeoutMilliseconds);
    probe.advance(kStart + 499ms);
    EXPECT_FALSE(probe.finished());
    probe.advance(kStart + 500ms);
    ASSERT_TRUE(probe.finished());
    TerminalCapabilities plain;
    plain.encoding = TextEncoding::kUtf8;
    EXPECT_EQ(probe.capabilities(), plain);
    EXPECT_EQ(plain.geometry.columns, 80);
    EXPECT_EQ(plain.geometry.rows, 25);
    EXPECT_EQ(chooseGraphicsTier(probe.capabilities(), std::nullopt), GraphicsTier::kColours16);

    // Answers after the end change nothing.
    TerminalInput input;
    EXPECT_EQ(deliver(probe, input, kXtermVt340[0].answer, kStart + 600ms), "");
    EXPECT_EQ(probe.capabilities(), plain);
}

TEST(DoorTerminalProbe, PartialAnswersKeepWhatCameBeforeTheDeadline) {
    {
        // The size, then nothing: an old terminal without device attributes.
        TerminalProbe probe(TextEncoding::kCp437);
        TerminalInput input;
        probe.start(kStart);
        EXPECT_EQ(deliver(probe, input, "\x1b[40;100R", kStart + 20ms), "");
        probe.advance(kStart + 499ms);
        EXPECT_FALSE(probe.finished());
        probe.advance(kStart + 500ms);
        ASSERT_TRUE(probe.finished());
        TerminalCapabilities sized;
        sized.answered = true;
        sized.geometry.columns = 100;
        sized.geometry.rows = 40;
        EXPECT_EQ(probe.capabilities(), sized);
    }
    {
        // SyncTERM over a link that loses the rest of its second answer: each round has its
        // own deadline from when it was sent.
        TerminalProbe probe(TextEncoding::kCp437);
        TerminalInput input;
        probe.start(kStart);
        EXPECT_EQ(deliver(probe, input, kSyncterm[0].answer, kStart + 300ms), kCtermRound);
        EXPECT_EQ(probe.deadline(), kStart + 300ms + kProbeTimeoutMilliseconds);
        EXPECT_EQ(deliver(probe, input, "\x1b[<0;1;2;3;4;5;6;7;8c", kStart + 400ms), "");
        probe.advance(kStart + 799ms);
        EXPECT_FALSE(probe.finished());
        probe.advance(kStart + 800ms);
        ASSERT_TRUE(probe.finished());
        const auto& terminal = probe.capabilities();
        EXPECT_TRUE(terminal.cterm);
        EXPECT_TRUE(terminal.sixel);
        EXPECT_TRUE(terminal.iceColours);
        EXPECT_EQ(terminal.geometry.pixelWidth, 0);
        // Without SyncTERM's version, only what CTerm itself promises.
        EXPECT_FALSE(terminal.syncterm);
        EXPECT_FALSE(terminal.trueColour);
        EXPECT_EQ(terminal.geometry.rows, 24);
        EXPECT_EQ(chooseGraphicsTier(terminal, std::nullopt), GraphicsTier::kSixel);
    }
}

TEST(DoorTerminalProbe, AnswersThatClaimMoreThanTheyShowAreNotBelieved) {
    struct Case {
        std::string answer;
        bool trueColour;
        bool colours256;
    };
    // Second-round answers of an xterm-like terminal, each alone before the fence.
    const Case cases[] = {
        {"\x1bP1$r0;38:5:16m\x1b\\", false, false},  // 24-bit colour mapped to the palette
        {"\x1bP0$r\x1b\\", false, false},            // DECRQSS not understood
        {"\x1bP1$r0;38;2;1;2;3m\x1b\\", true, true},
        {"\x1b]4;255;rgb:ffff/ffff/ffff\a", false, true},
        {"\x1b]4;15;rgb:ffff/ffff/ffff\a", false, false},
        {"\x1b[>65;6800;1c", true, true},  // VTE 0.68
        {"\x1b[>65;3400;1c", false, true},
        {"\x1b[>0;10;1c", false, true},
        // SyncTERM's name from a terminal that is no CTerm.
        {"\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\", false, false},
        // Sixel geometry from a terminal without sixel.
        {"\x1b[?2;0;640;400S", false, false},
    };
    for (const auto& c : cases) {
        TerminalProbe probe(TextEncoding::kCp437);
        TerminalInput input;
        probe.start(kStart);
        deliver(probe, input, kXterm[0].answer, kStart + 10ms);
        EXPECT_EQ(deliver(probe, input, c.answer + "\x1b[?64;1c", kStart + 20ms), "");
        ASSERT_TRUE(probe.finished());
        const auto& terminal = probe.capabilities();
        SCOPED_TRACE(testing::PrintToString(c.answer));
        EXPECT_EQ(terminal.trueColour, c.trueColour);
        EXPECT_EQ(terminal.colours256, c.colours256);
        EXPECT_FALSE(terminal.syncterm);
        EXPECT_EQ(terminal.geometry.pixelWidth, 0);
    }
}

TEST(DoorTerminalProbe, TierChoice) {
    TerminalCapabilities plain;
    TerminalCapabilities palette = plain;
    palette.colours256 = true;
    TerminalCapabilities direct = palette;
    direct.trueColour = true;
    TerminalCapabilities pixels = direct;
    pixels.sixel = true;
    TerminalCapabilities syncterm = pixels;
    syncterm.cterm = true;
    syncterm.syncterm = true;
    syncterm.jpegXl = true;
    syncterm.ctermRevision = kCtermZoomRevision;
    struct Case {
        const TerminalCapabilities& terminal;
        std::optional<GraphicsTier> choice;
        GraphicsTier tier;
    };
    const Case cases[] = {
        {plain, std::nullopt, GraphicsTier::kColours16},
        {palette, std::nullopt, GraphicsTier::kColours256},
        {direct, std::nullopt, GraphicsTier::kTrueColour},
        {pixels, std::nullopt, GraphicsTier::kSixel},
        {pixels, GraphicsTier::kColours16, GraphicsTier::kColours16},
        {pixels, GraphicsTier::kColours256, GraphicsTier::kColours256},
        {plain, GraphicsTier::kTrueColour, GraphicsTier::kTrueColour},
        {plain, GraphicsTier::kSixel, GraphicsTier::kSixel},
        {syncterm, std::nullopt, GraphicsTier::kJpegXl},
        {syncterm, GraphicsTier::kSixel, GraphicsTier::kSixel},
        {syncterm, GraphicsTier::kJpegXlLossless, GraphicsTier::kJpegXlLossless},
        {pixels, GraphicsTier::kJpegXl, GraphicsTier::kJpegXl},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseGraphicsTier(c.terminal, c.choice), c.tier);
    }
}

}  // namespace
}  // namespace tav0lin::door
