#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/cell_fidelity.h"
#include "door/pictures/cell_frames.h"
#include "door/pictures/cell_writing.h"
#include "door/pictures/picture_encoders.h"
#include "door/pictures/terminal_colours.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/emulated_terminal.h"
#include "tests/shipped_board.h"

namespace tav0lin::door {
namespace {

using testing::EmulatedTerminal;
using testing::HalfColours;

// One expected placement, written as column, row, columns, rows. 80x25 gives {7, 0, 66, 25}: 25
// rows want 25 * 8 / 3 = 66.7 columns, cut to 66, and the 14 spare columns are split evenly.
struct LayoutCase {
    TerminalGeometry geometry;
    bool keepBottomRowFree;
    TextLayout expected;
};

TEST(DoorTextLayout, FourByThreeCentredAndClearOfTheLastColumn) {
    const LayoutCase cases[] = {
        {{80, 25}, false, {7, 0, 66, 25}},  {{80, 25}, true, {8, 0, 64, 24}},
        {{80, 24}, false, {8, 0, 64, 24}},  {{132, 50}, false, {0, 0, 131, 49}},
        {{132, 50}, true, {1, 0, 130, 49}}, {{80, 50}, false, {0, 10, 79, 30}},
        {{40, 25}, false, {0, 5, 39, 15}},  {{400, 200}, false, {40, 20, 320, 120}},
    };
    for (const auto& [geometry, keepBottomRowFree, expected] : cases) {
        SCOPED_TRACE(::testing::Message() << geometry.columns << "x" << geometry.rows
                                          << (keepBottomRowFree ? " bottom row free" : ""));
        const TextLayout layout = textLayout(geometry, keepBottomRowFree);
        EXPECT_EQ(layout.column, expected.column);
        EXPECT_EQ(layout.row, expected.row);
        EXPECT_EQ(layout.columns, expected.columns);
        EXPECT_EQ(layout.rows, expected.rows);
        // Half-block pixels are square: columns by twice the rows is 4:3 within a pixel.
        EXPECT_NEAR(layout.columns, 2.0 * layout.rows * 4.0 / 3.0, 4.0 / 3.0 + 1e-9);
        // Strictly less, because the last screen column stays unused: a 132-column screen gets a
        // picture of 131 at most.
        EXPECT_LT(layout.column + layout.columns, geometry.columns);
        EXPECT_LE(layout.row + layout.rows, geometry.rows - (keepBottomRowFree ? 1 : 0));
        // Left margin minus right margin. An odd number of spare columns cannot be halved, so a
        // difference of one is allowed: 2 * 0 + 131 - 132 = -1 for 132x50.
        EXPECT_LE(std::abs(2 * layout.column + layout.columns - geometry.columns), 1);
    }
}

// Zero columns is how textLayout says that nothing fits. A single column is the last one, which
// stays free; a single row is lost to the free bottom row; and a screen of no rows has none to
// give.
TEST(DoorTextLayout, NoneWithoutRoom) {
    EXPECT_EQ(textLayout({1, 25}, false).columns, 0);
    EXPECT_EQ(textLayout({80, 1}, true).columns, 0);
    EXPECT_EQ(textLayout({80, 0}, false).columns, 0);
}

std::vector<Rgb> candidates(ColourDepth depth, bool background) {
    std::vector<Rgb> colours;
    if (depth == ColourDepth::kXterm256) {
        for (int index = kXtermFirstFixedColour; index < kXtermColourCount; ++index) {
            colours.push_back(xtermColour(index));
        }
        return colours;
    }
    const int count =
        depth == ColourDepth::kAnsi16 && background ? kAnsiBrightColours : kAnsiColourCount;
    colours.assign(kAnsiColours.begin(), kAnsiColours.begin() + count);
    return colours;
}

// As the 16- and 256-colour forms measure it: CIE76 with hue and chroma weighted.
double labError(Rgb shown, Rgb wanted) {
    return weightedDeltaE(labOf(shown), labOf(wanted), kChromaWeight);
}

double nearestLabError(const std::vector<Rgb>& colours, Rgb wanted) {
    double best = std::numeric_limits<double>::max();
    for (const Rgb colour : colours) {
        best = std::min(best, labError(colour, wanted));
    }
    return best;
}

// The nearest-colour tables decide by the middle of a box of colours, 4 levels a side: the slack
// that gives over both halves, most where the colours are dark and CIELAB changes fastest, and
// the 256 colours' candidates lie close together there.
constexpr double kLabTableSlack = 6.0;

struct TierCase {
    const char* name;
    TerminalGeometry geometry;
    CellOptions options;
};

const TierCase kTiers[] = {
    {"true colour 80x25", {80, 25}, {ColourDepth::kTrueColour, TextEncoding::kUtf8}},
    {"true colour 132x50 CP437", {132, 50}, {ColourDepth::kTrueColour, TextEncoding::kCp437}},
    {"256 colours 80x25", {80, 25}, {ColourDepth::kXterm256, TextEncoding::kUtf8}},
    {"256 colours 132x50", {132, 50}, {ColourDepth::kXterm256, TextEncoding::kUtf8}},
    {"iCE colours 80x25 CP437", {80, 25}, {ColourDepth::kAnsi16Ice, TextEncoding::kCp437}},
    {"16 colours 80x25 CP437", {80, 25}, {ColourDepth::kAnsi16, TextEncoding::kCp437}},
    {"16 colours 80x24 bottom row free",
     {80, 24},
     {ColourDepth::kAnsi16, TextEncoding::kUtf8, true}},
    {"true colour 40x25 bottom row free",
     {40, 25},
     {ColourDepth::kTrueColour, TextEncoding::kUtf8, true}},
    {"true colour 80x25 as the door sends it",
     {80, 25},
     {ColourDepth::kTrueColour, TextEncoding::kUtf8, false, kTrueColourToleranceSteps}},
    {"true colour 132x50 CP437 as the door sends it",
     {132, 50},
     {ColourDepth::kTrueColour, TextEncoding::kCp437, false, kTrueColourToleranceSteps}},
    {"16 colours 80x25 CP437 as the door sends it",
     {80, 25},
     {ColourDepth::kAnsi16, TextEncoding::kCp437, false, 0, kSixteenColourToleranceDeltaE}},
    {"256 colours 80x25 as the door sends it",
     {80, 25},
     {ColourDepth::kXterm256, TextEncoding::kUtf8, false, 0, kXterm256ToleranceDeltaE}},
    {"iCE colours 80x24 as the door sends it",
     {80, 24},
     {ColourDepth::kAnsi16Ice, TextEncoding::kUtf8, false, 0, kSixteenColourToleranceDeltaE}},
};

TEST(DoorCellEncoder, CellsShowTheAverageOfTheirAreaInTheNearestColours) {
    const auto picture = testing_tools::shippedPicture(0, 120);
    const DisplayColours colours = displayColours(kPalette);
    for (const auto& [name, geometry, options] : kTiers) {
        SCOPED_TRACE(name);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, kPalette);
        const TextLayout& layout = encoder->layout;
        EmulatedTerminal terminal{geometry, options};
        terminal.feed(encodeCells(*encoder, picture->frameBuffer));
        const auto text = candidates(options.depth, false);
        const auto back = candidates(options.depth, true);
        int failures = 0;
        for (int row = 0; row < layout.rows && failures < 5; ++row) {
            for (int column = 0; column < layout.columns && failures < 5; ++column) {
                const HalfColours shown = terminal.halves(layout.row + row, layout.column + column);
                const Rgb upper =
                    pictureAverage(picture->frameBuffer, colours, layout, column, 2 * row);
                const Rgb lower =
                    pictureAverage(picture->frameBuffer, colours, layout, column, 2 * row + 1);
                bool good = true;
                switch (options.depth) {
                    case ColourDepth::kTrueColour: {
                        // The encoder's rounding, and the tolerance it was given.
                        const int slack = 1 + options.trueColourTolerance;
                        for (const auto& [got, want] :
                             {std::pair{shown.upper, upper}, std::pair{shown.lower, lower}}) {
                            good = good && std::abs(got.red - want.red) <= slack &&
                                   std::abs(got.green - want.green) <= slack &&
                                   std::abs(got.blue - want.blue) <= slack;
                        }
                        break;
                    }
                    case ColourDepth::kXterm256:
                    case ColourDepth::kAnsi16Ice:
                    case ColourDepth::kAnsi16: {
                        // At least as near in CIELAB as the best half block (the bright colour
                        // in front where backgrounds are 8, the shades where they are nearer),
                        // give or take the tolerance the cell was sent with.
                        const double halfBlock =
                            std::min(nearestLabError(text, upper) + nearestLabError(back, lower),
                                     nearestLabError(back, upper) + nearestLabError(text, lower));
                        const double shownError =
                            labError(shown.upper, upper) + labError(shown.lower, lower);
                        good = shownError <=
                               halfBlock + kLabTableSlack + options.indexedToleranceDeltaE;
                        if (!good) {
                            ADD_FAILURE() << "CIELAB error " << shownError
                                          << " against the best half block's " << halfBlock;
                        }
                        break;
                    }
                }
                if (!good) {
                    ++failures;
                    ADD_FAILURE() << "cell " << column << "," << row << " shows "
                                  << int{shown.upper.red} << "/" << int{shown.upper.green} << "/"
                                  << int{shown.upper.blue} << " over " << int{shown.lower.red}
                                  << "/" << int{shown.lower.green} << "/" << int{shown.lower.blue}
                                  << ", average " << int{upper.red} << "/" << int{upper.green}
                                  << "/" << int{upper.blue} << " over " << int{lower.red} << "/"
                                  << int{lower.green} << "/" << int{lower.blue};
                }
            }
        }
    }
}

TEST(DoorCellEncoder, DrawsOnlyInsideThePictureAndNeverScrolls) {
    const auto picture = testing_tools::shippedPicture(0, 60);
    for (const auto& [name, geometry, options] : kTiers) {
        SCOPED_TRACE(name);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, kPalette);
        const TextLayout& layout = encoder->layout;
        EmulatedTerminal terminal{geometry, options};
        // One encoder and one terminal go through all ten frames, so the bounds are checked for
        // the first full drawing and for the updates after it.
        for (int frame = 0; frame < 10; ++frame) {
            makeFrame(*picture);
            terminal.feed(encodeCells(*encoder, picture->frameBuffer));
        }
        EXPECT_EQ(terminal.scrolledLines(), 0);
        ASSERT_FALSE(terminal.damaged().empty());
        for (const VTermRect& rect : terminal.damaged()) {
            EXPECT_GE(rect.start_row, layout.row);
            // end_row and end_col are one past the damaged cells, so being equal to the picture's
            // edge is still inside it.
            EXPECT_LE(rect.end_row, layout.row + layout.rows);
            EXPECT_GE(rect.start_col, layout.column);
            EXPECT_LE(rect.end_col, layout.column + layout.columns);
        }
        // Every cell of the picture was drawn.
        for (int row = 0; row < layout.rows; ++row) {
            for (int column = 0; column < layout.columns; ++column) {
                EXPECT_NE(terminal.cell(layout.row + row, layout.column + column).chars[0], 0u)
                    << column << "," << row;
            }
        }
    }
}

// Compares each component by itself. The 8-bit values become int before the subtraction, so a
// negative difference does not wrap.
bool within(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

bool isLetter(std::uint32_t c) {
    return c > ' ' && c <= '~';
}

// The same letters, and colours within `tolerance` of each other; in 16 colours with a tolerance,
// each cell of `changed` at most that much further (CIE76 over both halves) from the picture than
// what `whole` shows.
struct SixteenColourTolerance {
    const Plane& frame;
    const TextLayout& layout;
    int deltaE;
};
void expectSameScreen(const EmulatedTerminal& changed, const EmulatedTerminal& whole,
                      const TerminalGeometry& geometry, int tolerance = 0,
                      const std::optional<SixteenColourTolerance>& sixteen = std::nullopt) {
    const DisplayColours colours = displayColours(kPalette);
    int failures = 0;
    for (int row = 0; row < geometry.rows && failures < 5; ++row) {
        for (int column = 0; column < geometry.columns && failures < 5; ++column) {
            const std::uint32_t a = changed.cell(row, column).chars[0];
            const std::uint32_t b = whole.cell(row, column).chars[0];
            if ((a == 0) != (b == 0) || ((isLetter(a) || isLetter(b)) && a != b)) {
                ++failures;
                ADD_FAILURE() << "cell " << column << "," << row << " shows " << a << " and " << b;
                continue;
            }
            if (a == 0 || isLetter(a)) {
                continue;
            }
            const HalfColours x = changed.halves(row, column);
            const HalfColours y = whole.halves(row, column);
            bool near = within(x.upper, y.upper, tolerance) && within(x.lower, y.lower, tolerance);
            if (sixteen) {
                const TextLayout& layout = sixteen->layout;
                const int c = column - layout.column;
                const int r = row - layout.row;
                const Rgb upper = pictureAverage(sixteen->frame, colours, layout, c, 2 * r);
                const Rgb lower = pictureAverage(sixteen->frame, colours, layout, c, 2 * r + 1);
                near = labError(x.upper, upper) + labError(x.lower, lower) <=
                       labError(y.upper, upper) + labError(y.lower, lower) + sixteen->deltaE +
                           kLabTableSlack;
            }
            if (!near) {
                ++failures;
                ADD_FAILURE() << "cell " << column << "," << row << " differs";
            }
        }
    }
}

bool indexedColours(ColourDepth depth) {
    return depth != ColourDepth::kTrueColour;
}

TEST(DoorCellEncoder, ChangesOnlyGiveTheScreenOfAFullRedraw) {
    for (const auto& [name, geometry, options] : kTiers) {
        SCOPED_TRACE(name);
        const auto picture = testing_tools::shippedPicture(0, 1);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, kPalette);
        showCellWords(*encoder, "tav0lin", {});
        EmulatedTerminal changed{geometry, options};
        changed.feed(encodeCells(*encoder, picture->frameBuffer));
        // Over a caption change: the band is redrawn while the logo stays; the words change
        // from none to a long caption to a short one.
        for (int frame = 0; frame < 80; ++frame) {
            makeFrame(*picture);
            if (frame == 20) {
                showCellWords(*encoder, "tav0lin", "opped by somebody long");
            } else if (frame == 50) {
                showCellWords(*encoder, "tav0lin", "ab");
            }
            changed.feed(encodeCells(*encoder, picture->frameBuffer));
        }

        // The best cells, with no tolerance: the changes are within it of them.
        CellOptions best = options;
        best.indexedToleranceDeltaE = 0;
        auto fresh = std::make_unique<CellEncoder>();
        startCellEncoder(*fresh, geometry, best, kPalette);
        showCellWords(*fresh, "tav0lin", "ab");
        EmulatedTerminal whole{geometry, options};
        whole.feed(encodeCells(*fresh, picture->frameBuffer));
        if (indexedColours(options.depth) && options.indexedToleranceDeltaE > 0) {
            expectSameScreen(changed, whole, geometry, 0,
                             SixteenColourTolerance{picture->frameBuffer, encoder->layout,
                                                    options.indexedToleranceDeltaE});
        } else {
            // Each is within the tolerance of the picture.
            expectSameScreen(changed, whole, geometry, 2 * options.trueColourTolerance);
        }
    }
}

TEST(DoorCellEncoder, TrueColourToleranceKeepsTheScreenWithinItAndSendsLess) {
    constexpr int kTolerance = 8;
    const TerminalGeometry geometry{80, 25};
    std::size_t bytes[2] = {};
    for (const int tolerance : {0, kTolerance}) {
        const CellOptions options{ColourDepth::kTrueColour, TextEncoding::kUtf8, false, tolerance};
        const auto picture = testing_tools::shippedPicture(0, 1);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, kPalette);
        EmulatedTerminal changed{geometry, options};
        changed.feed(encodeCells(*encoder, picture->frameBuffer));
        for (int frame = 0; frame < 40; ++frame) {
            makeFrame(*picture);
            const auto sent = encodeCells(*encoder, picture->frameBuffer);
            bytes[tolerance == 0 ? 0 : 1] += sent.size();
            changed.feed(sent);
        }
        auto fresh = std::make_unique<CellEncoder>();
        startCellEncoder(*fresh, geometry, {ColourDepth::kTrueColour, TextEncoding::kUtf8},
                         kPalette);
        EmulatedTerminal whole{geometry, options};
        whole.feed(encodeCells(*fresh, picture->frameBuffer));
        expectSameScreen(changed, whole, geometry, tolerance);
    }
    EXPECT_LT(bytes[1], bytes[0] * 3 / 4);
}

// Counts how often a true colour is set. The text 8;2; occurs both in 38;2; for the foreground and
// in 48;2; for the background, so setting both counts as two.
std::size_t trueColourSets(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    std::size_t sets = 0;
    for (std::size_t at = text.find("8;2;"); at != std::string::npos;
         at = text.find("8;2;", at + 1)) {
        ++sets;
    }
    return sets;
}

// Bands of two colours, four pixels high, in the order one, other, other, one: at 80x25 (four
// frame rows to a half) every text row has the colours of the row above turned over, so after the
// first cell no colour needs setting again.
TEST(DoorCellEncoder, TrueColourTurnsTheHalfBlockOverToKeepTheColoursSet) {
    Palette palette{};
    palette[0] = 40, palette[1] = 30, palette[2] = 10;
    palette[3] = 10, palette[4] = 20, palette[5] = 50;
    Plane frame{};
    for (int y = 0; y < kScreenHeight; ++y) {
        const auto band = static_cast<std::uint8_t>((y / 4 + 1) / 2 % 2);
        std::fill_n(frame.begin() + pixelOffset(0, y), kScreenWidth, band);
    }
    const TerminalGeometry geometry{80, 25};
    const DisplayColours colours = displayColours(palette);
    for (const int tolerance : {0, kTrueColourToleranceSteps}) {
        SCOPED_TRACE(tolerance);
        const CellOptions options{ColourDepth::kTrueColour, TextEncoding::kUtf8, false, tolerance};
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, palette);
        EmulatedTerminal terminal{geometry, options};
        const auto sent = encodeCells(*encoder, frame);
        if (tolerance > 0) {
            EXPECT_EQ(trueColourSets(sent), 2u);
        }
        terminal.feed(sent);
        const TextLayout& layout = encoder->layout;
        for (int row = 0; row < layout.rows; ++row) {
            for (const int column : {0, layout.columns / 2, layout.columns - 1}) {
                const HalfColours shown = terminal.halves(layout.row + row, layout.column + column);
                EXPECT_TRUE(within(shown.upper,
                                   pictureAverage(frame, colours, layout, column, 2 * row),
                                   tolerance))
                    << column << "," << row;
                EXPECT_TRUE(within(shown.lower,
                                   pictureAverage(frame, colours, layout, column, 2 * row + 1),
                                   tolerance))
                    << column << "," << row;
            }
        }
    }
}

TEST(DoorCellEncoder, SendsNothingForAnUnchangedFrameOrWordsAndEverythingAfterForgetting) {
    const auto picture = testing_tools::shippedPicture(0, 30);
    auto encoder = std::make_unique<CellEncoder>();
    startCellEncoder(*encoder, {80, 25}, {ColourDepth::kAnsi16Ice, TextEncoding::kCp437}, kPalette);
    showCellWords(*encoder, "tav0lin", "connected to");
    const auto first = encodeCells(*encoder, picture->frameBuffer);
    const std::vector<std::uint8_t> whole(first.begin(), first.end());
    EXPECT_TRUE(encodeCells(*encoder, picture->frameBuffer).empty());
    forgetScreen(*encoder);
    const auto again = encodeCells(*encoder, picture->frameBuffer);
    EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()), whole);
}

// A palette whose first colours are exactly two CGA colours, the frame's top half one and its
// bottom half the other: at 80x25 cell row 12 has one in each half.
struct SplitCase {
    const char* name;
    ColourDepth depth;
    int top;
    int bottom;
    char32_t glyph;
    int foreground;  // ANSI colour, bold or blink counted in
    int background;
};

TEST(DoorCellEncoder, SixteenColoursPutTheBrightColourInFrontWithoutIce) {
    const SplitCase cases[] = {
        {"bright over dark", ColourDepth::kAnsi16, 9, 4, 0x2580, 9, 4},
        {"dark over bright", ColourDepth::kAnsi16, 4, 9, 0x2584, 9, 4},
        {"dark over bright, iCE", ColourDepth::kAnsi16Ice, 4, 9, 0x2580, 4, 9},
        {"bright over bright, iCE", ColourDepth::kAnsi16Ice, 14, 9, 0x2580, 14, 9},
        {"dark over dark", ColourDepth::kAnsi16, 2, 6, 0x2580, 2, 6},
    };
    for (const auto& [name, depth, top, bottom, glyph, foreground, background] : cases) {
        SCOPED_TRACE(name);
        Palette palette{};
        for (std::size_t i = 0; i < 2; ++i) {
            const Rgb colour = kAnsiColours[static_cast<std::size_t>(i == 0 ? top : bottom)];
            // 0xAA, 0x55 and 0xFF are componentTo8Bit of 42, 21 and 63.
            const auto sixBit = [](std::uint8_t value) {
                return static_cast<std::uint8_t>(value / 0x55 * 21);
            };
            palette[i * 3] = sixBit(colour.red);
            palette[i * 3 + 1] = sixBit(colour.green);
            palette[i * 3 + 2] = sixBit(colour.blue);
        }
        Plane frame{};
        std::fill(frame.begin() + kPlaneBytes / 2, frame.end(), std::uint8_t{1});
        const CellOptions options{depth, TextEncoding::kUtf8};
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, {80, 25}, options, palette);
        EmulatedTerminal terminal{{80, 25}, options};
        terminal.feed(encodeCells(*encoder, frame));
        const VTermScreenCell cell = terminal.cell(12, 40);
        EXPECT_EQ(cell.chars[0], glyph);
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
        EXPECT_EQ(cell.fg.indexed.idx + (cell.attrs.bold ? 8 : 0), foreground);
        EXPECT_EQ(cell.bg.indexed.idx + (cell.attrs.blink ? 8 : 0), background);
        // The rows above and below are single colours, shown whole.
        for (const auto& [row, colour] : {std::pair{0, top}, std::pair{24, bottom}}) {
            const HalfColours halves = terminal.halves(row, 40);
            EXPECT_EQ(halves.upper, kAnsiColours[static_cast<std::size_t>(colour)]) << row;
            EXPECT_EQ(halves.lower, kAnsiColours[static_cast<std::size_t>(colour)]) << row;
        }
    }
}

// The choice weighs a cell by the bytes of its colours; the writing spells them. The two agree
// for every depth, every attribute and colours of one, two and three digits.
TEST(DoorCellEncoder, ChoiceCountsTheColourBytesTheWritingSpells) {
    const std::uint32_t trueColours[] = {kNoColour, 0x000000, 0x09630A, 0xFF6409, 0x646464};
    const std::uint32_t indexed[] = {kNoColour, 0, 7, 9, 15, 16, 99, 100, 255};
    for (const ColourDepth depth : {ColourDepth::kTrueColour, ColourDepth::kXterm256,
                                    ColourDepth::kAnsi16, ColourDepth::kAnsi16Ice}) {
        const bool sixteen = depth == ColourDepth::kAnsi16 || depth == ColourDepth::kAnsi16Ice;
        const std::span<const std::uint32_t> values =
            depth == ColourDepth::kTrueColour
                ? std::span<const std::uint32_t>(trueColours)
                : std::span<const std::uint32_t>(indexed).first(sixteen ? 5 : 9);
        for (unsigned attributes = 0; attributes < 8; ++attributes) {
            for (const std::uint32_t foreground : values) {
                for (const std::uint32_t background : values) {
                    const ColourChange change{(attributes & 1U) != 0, (attributes & 2U) != 0,
                                              (attributes & 4U) != 0, foreground, background};
                    std::vector<std::uint8_t> spelled;
                    appendColourChange(spelled, depth, change);
                    EXPECT_EQ(colourChangeBytes(depth, change), static_cast<int>(spelled.size()))
                        << static_cast<int>(depth) << " " << attributes << " " << foreground << " "
                        << background << ": "
                        << std::string(spelled.begin(), spelled.end()).substr(1);
                }
            }
        }
    }
}

// FNV-1a over every byte of a run: a change of any byte the encoder sends changes it.
struct StreamDigest {
    std::uint64_t hash = 0xCBF29CE484222325U;
    std::size_t bytes = 0;
    void add(std::span<const std::uint8_t> sent) {
        for (const std::uint8_t byte : sent) {
            hash = (hash ^ byte) * 0x100000001B3U;
        }
        bytes += sent.size();
    }
};

// The bytes each form sends over frames 1..350 of seed 0, with the board's name from the start,
// a caption from frame 100 to 250 and the screen forgotten at frame 200, as recorded from the
// encoder when it was last changed on purpose (256 colours: when they came to be chosen in
// CIELAB, with shades). A change to the encoder that should send the same bytes (a reordering, a
// speed-up) must keep these; one that changes what a form sends on purpose records them again and
// says why.
TEST(DoorCellEncoder, SendsTheBytesRecordedForARun) {
    struct RecordedCase {
        const char* name;
        TerminalGeometry geometry;
        CellOptions options;
        std::size_t bytes;
        std::uint64_t digest;
    };
    const RecordedCase cases[] = {
        {"true colour 80x25 UTF-8",
         {80, 25},
         {ColourDepth::kTrueColour, TextEncoding::kUtf8, false, kTrueColourToleranceSteps},
         6620462,
         0x30289d19da3256a2U},
        {"true colour 132x50 CP437 exact",
         {132, 50},
         {ColourDepth::kTrueColour, TextEncoding::kCp437},
         62572258,
         0x416ad84e3074bc75U},
        {"256 colours 80x25 UTF-8",
         {80, 25},
         {ColourDepth::kXterm256, TextEncoding::kUtf8},
         5468476,
         0x9962320ac603c81fU},
        {"256 colours 132x50 CP437 bottom row free",
         {132, 50},
         {ColourDepth::kXterm256, TextEncoding::kCp437, true},
         16032746,
         0x3ec77643f73eb698U},
        {"16 colours 80x25 CP437",
         {80, 25},
         {ColourDepth::kAnsi16, TextEncoding::kCp437, false, 0, kSixteenColourToleranceDeltaE},
         511487,
         0x651e50e202c4e7a9U},
        {"iCE colours 80x25 UTF-8",
         {80, 25},
         {ColourDepth::kAnsi16Ice, TextEncoding::kUtf8, false, 0, kSixteenColourToleranceDeltaE},
         699185,
         0xbdb7c231014bf5f7U},
        {"256 colours 80x25 CP437 as the door sends it",
         {80, 25},
         {ColourDepth::kXterm256, TextEncoding::kCp437, false, 0, kXterm256ToleranceDeltaE},
         1982238,
         0xa0372959998e731dU},
        {"16 colours 80x24 UTF-8 exact",
         {80, 24},
         {ColourDepth::kAnsi16, TextEncoding::kUtf8},
         1635448,
         0x269016131c1e8e54U},
    };
    for (const auto& [name, geometry, options, bytes, digest] : cases) {
        SCOPED_TRACE(name);
        const auto picture = testing_tools::shippedPicture(0);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, geometry, options, kPalette);
        showCellWords(*encoder, "tav0lin", {});
        StreamDigest run;
        for (int frame = 1; frame <= 350; ++frame) {
            makeFrame(*picture);
            if (frame == 100) {
                showCellWords(*encoder, "tav0lin", "connected to");
            } else if (frame == 250) {
                showCellWords(*encoder, "tav0lin", {});
            } else if (frame == 200) {
                forgetScreen(*encoder);
            }
            run.add(encodeCells(*encoder, picture->frameBuffer));
        }
        EXPECT_EQ(run.bytes, bytes);
        EXPECT_EQ(run.hash, digest) << std::hex << "0x" << run.hash;
    }
}

// Over frames 1..210 of seed 0, every 21st frame measured, as the door sends each form. The
// half-block 16-colour form measured 15.7 mean CIE76 and 19.1 dB here (the shaded one 10.7 and
// 20.3 dB); 256 colours in the nearest colours by RGB 9.43 and 25.8 dB (chosen in CIELAB, with
// shades, 4.99 and 26.9 dB); true colour 1.49 and 39.0 dB.
TEST(DoorCellFidelity, EachFormComesAsNearThePictureAsMeasured) {
    struct FidelityCase {
        const char* name;
        CellOptions options;
        double mostMeanDeltaE;
        double leastPsnr;
    };
    const FidelityCase cases[] = {
        {"16 colours",
         {ColourDepth::kAnsi16, TextEncoding::kCp437, false, 0, kSixteenColourToleranceDeltaE},
         12.5,
         19.8},
        {"iCE colours",
         {ColourDepth::kAnsi16Ice, TextEncoding::kCp437, false, 0, kSixteenColourToleranceDeltaE},
         12.5,
         19.8},
        {"256 colours", {ColourDepth::kXterm256, TextEncoding::kUtf8}, 5.05, 26.85},
        {"true colour",
         {ColourDepth::kTrueColour, TextEncoding::kUtf8, false, kTrueColourToleranceSteps},
         1.50,
         38.95},
    };
    for (const auto& [name, options, mostMeanDeltaE, leastPsnr] : cases) {
        SCOPED_TRACE(name);
        const auto picture = testing_tools::shippedPicture(0);
        auto encoder = std::make_unique<CellEncoder>();
        startCellEncoder(*encoder, {80, 25}, options, kPalette);
        FidelityTally tally;
        for (int frame = 1; frame <= 210; ++frame) {
            makeFrame(*picture);
            static_cast<void>(encodeCells(*encoder, picture->frameBuffer));
            if (frame % 21 == 0) {
                tallyFidelity(tally, *encoder, picture->frameBuffer);
            }
        }
        EXPECT_LE(tally.meanDeltaE(), mostMeanDeltaE);
        EXPECT_GE(tally.psnr(), leastPsnr);
    }
}

// A 6 s call at 80x25 of seed 3 in 256 colours, as the door sends it: the tunnel's dark blues
// show as blues (the cube's colours shaded over black) rather than as the greys nearest them in
// lightness, which once took every one of them (no blue colour at all, a mean hue and chroma
// error of 9.1).
TEST(DoorCellFidelity, TwoHundredFiftySixColoursKeepTheTunnelsBlue) {
    const auto picture = testing_tools::shippedPicture(3);
    auto encoder = std::make_unique<CellEncoder>();
    startCellEncoder(
        *encoder, {80, 25},
        {ColourDepth::kXterm256, TextEncoding::kUtf8, false, 0, kXterm256ToleranceDeltaE},
        kPalette);
    FidelityTally tally;
    for (int frame = 1; frame <= 6 * 35; ++frame) {
        makeFrame(*picture);
        static_cast<void>(encodeCells(*encoder, picture->frameBuffer));
        tallyFidelity(tally, *encoder, picture->frameBuffer);
    }
    EXPECT_GE(tally.blueColours.size(), 8u);
    EXPECT_LE(tally.meanHueError(), 4.5);
    EXPECT_LE(tally.meanDeltaE(), 6.0);
}

// Over frames 1..210 of seed 0 (every 21st), the mean CIE76 of what a caller whose terminal shows
// `shown` for its first 16 colours sees, from an encoder told `told`.
double meanDeltaESeenIn(ColourDepth depth, const AnsiPalette& told, const AnsiPalette& shown) {
    const auto picture = testing_tools::shippedPicture(0);
    auto encoder = std::make_unique<CellEncoder>();
    CellOptions options{
        depth, TextEncoding::kUtf8, false, 0,
        depth == ColourDepth::kXterm256 ? kXterm256ToleranceDeltaE : kSixteenColourToleranceDeltaE};
    options.ansiPalette = told;
    startCellEncoder(*encoder, {80, 25}, options, kPalette);
    CellColours seen;
    startCellColours(seen, depth, shown);
    const TextLayout& layout = encoder->layout;
    double sum = 0;
    int halves = 0;
    for (int frame = 1; frame <= 210; ++frame) {
        makeFrame(*picture);
        static_cast<void>(encodeCells(*encoder, picture->frameBuffer));
        if (frame % 21 != 0) {
            continue;
        }
        for (int row = 0; row < layout.rows; ++row) {
            for (int column = 0; column < layout.columns; ++column) {
                const Cell& cell =
                    encoder->shown[static_cast<std::size_t>(row * layout.columns + column)];
                const auto rendered = renderedHalves(seen, cell);
                for (int half = 0; half < 2; ++half) {
                    const Rgb want = pictureAverage(picture->frameBuffer, encoder->sampler.colours,
                                                    layout, column, 2 * row + half);
                    sum += deltaE(labOf(rendered[static_cast<std::size_t>(half)]), labOf(want));
                    ++halves;
                }
            }
        }
    }
    return sum / halves;
}

// A terminal that said its own 16 colours (here xterm's defaults, and GNOME Terminal's Tango) gets
// the picture chosen in them, nearer than the picture chosen in the VGA's colours looks there
// (measured 12.2 against 20.5 in xterm's, 14.6 against 19.7 in Tango). 256 colours, told them,
// take the first 16 among theirs and come no further.
TEST(DoorCellEncoder, ATerminalsOwnSixteenColoursAreTheOnesChosen) {
    AnsiPalette xterm{{{{0x00, 0x00, 0x00},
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
                        {0xFF, 0xFF, 0xFF}}},
                      true};
    AnsiPalette tango{{{{0x2E, 0x34, 0x36},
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
                        {0xEE, 0xEE, 0xEC}}},
                      true};
    const AnsiPalette vga{};
    for (const ColourDepth depth : {ColourDepth::kAnsi16, ColourDepth::kAnsi16Ice}) {
        for (const auto& [name, own] : {std::pair{"xterm", xterm}, std::pair{"Tango", tango}}) {
            SCOPED_TRACE(::testing::Message() << name << " " << static_cast<int>(depth));
            const double assumed = meanDeltaESeenIn(depth, vga, own);
            const double told = meanDeltaESeenIn(depth, own, own);
            EXPECT_LT(told, 0.85 * assumed) << told << " against " << assumed;
        }
    }
    // 256 colours never come further from the picture for being told the first 16.
    const double cubeOnly = meanDeltaESeenIn(ColourDepth::kXterm256, vga, xterm);
    EXPECT_LE(meanDeltaESeenIn(ColourDepth::kXterm256, xterm, xterm), cubeOnly + 0.05);
}

}  // namespace
}  // namespace tav0lin::door
