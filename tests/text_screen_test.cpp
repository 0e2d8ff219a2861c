/*
 * Follows DOS text from characters to pixels: text is printed into a grid of cells, a console font
 * is read from PSF data, the two are rendered into an image, and that image is scaled to a target
 * size. Fonts built in memory, with patterns that show which glyph was picked, exercise the font
 * reader's choices and refusals, while the rendering tests load the installed console font and so
 * depend on it. The last test compares a whole rendered screen with a stored PNG through libpng.
 * Each test builds its own screen, font and pixels, so none relies on another having run.
 */
#include "machine/text_screen.h"
#include "tests/shipped_board.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

// The text screen's rows as strings of their characters, trailing blanks dropped.
std::vector<std::string> rowsOf(const TextScreen& screen) {
    std::vector<std::string> rows;
    for (int row = 0; row < kTextRows; ++row) {
        // The cells lie row after row in one sequence: with 80 columns, row 1 is cells 80 to 159.
        std::string text(screen.cells.begin() + row * kTextColumns,
                         screen.cells.begin() + (row + 1) * kTextColumns);
        // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // text is erased and the row becomes an empty string.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    // Blank rows go from the bottom only. One between written rows stays as an empty string, so an
    // index into the result is still the row on the screen.
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    return rows;
}

// One text to print and what it must leave: the rows in the form rowsOf gives, and the cursor's
// column and row counted from 0. The cursor is checked apart because it can stand on a blank row
// that rowsOf drops.
struct PrintCase {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
    int column, row;
};

TEST(PrintToTextScreen, WritesAsDosWritesToTheConsole) {
    const std::string eighty(80, 'x');
    std::string twentySixLines;
    for (char line = 'a'; line <= 'z'; ++line) {
        twentySixLines += std::string(1, line) + "\r\n";
    }
    std::vector<std::string> lastTwentyFour;
    for (char line = 'c'; line <= 'z'; ++line) {
        lastTwentyFour.push_back(std::string(1, line));
    }
    const PrintCase cases[] = {
        {"CR LF starts the next line", "ab\r\ncd", {"ab", "cd"}, 2, 1},
        {"a lone LF keeps the column", "ab\ncd", {"ab", "  cd"}, 4, 1},
        {"CR alone overwrites", "abc\rX", {"Xbc"}, 1, 0},
        {"backspace stops at the margin", "\bab\b\bX", {"Xb"}, 1, 0},
        {"tab to the next stop of 8", "a\tb\tc", {"a       b       c"}, 17, 0},
        {"bell shows nothing", "a\ab", {"ab"}, 2, 0},
        {"a full line wraps", eighty + "y", {eighty, "y"}, 1, 1},
        // 26 lines and their line ends on 25 rows: the first two scroll off, and the cursor is
        // on the blank last row.
        {"past the last row the screen scrolls", twentySixLines, lastTwentyFour, 0, 24},
        {"other control bytes show glyphs", "\x01\x1b\x7f", {"\x01\x1b\x7f"}, 3, 0},
    };
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Printing carries on from where the cursor stands, so a screen shared between cases would
        // shift the later ones.
        TextScreen screen = clearedTextScreen();
        printToTextScreen(screen, c.text);
        EXPECT_EQ(rowsOf(screen), c.rows);
        EXPECT_EQ(screen.column, c.column);
        EXPECT_EQ(screen.row, c.row);
    }
}

// A PSF font for the tests, its glyphs each a distinct pattern: every row of glyph g is g + 1.
struct FontGlyph {
    std::vector<char32_t> characters;
};

// Appends the value low byte first, the order of PSF 2's header fields: 0x864AB572 becomes 72 B5
// 4A 86.
void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Encodes a character in one to three bytes, which covers code points up to U+FFFF; a higher one
// would need a fourth byte, so the test fonts must stay below that.
void appendUtf8(std::vector<std::uint8_t>& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | c >> 6));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
        // Shifts bind tighter than & and |, so the top four bits go into the lead byte and six
        // bits into each of the others: U+2588 becomes E2 96 88.
        out.push_back(static_cast<std::uint8_t>(0xE0 | c >> 12));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
}

// Builds a PSF 2 font: a header of eight 32-bit words, the bitmaps, then the Unicode table. The
// table is written whatever `flags` says, so a font made with flags 0 differs from a readable one
// in that word alone.
std::vector<std::uint8_t> psf2Font(const std::vector<FontGlyph>& glyphs, int width = 8,
                                   int height = 16, std::uint32_t flags = 1) {
    std::vector<std::uint8_t> out;
    append32(out, 0x864AB572);
    append32(out, 0);
    append32(out, 32);
    append32(out, flags);
    append32(out, static_cast<std::uint32_t>(glyphs.size()));
    // A pixel row takes whole bytes, so the width is rounded up: 12x24 glyphs have 2 bytes a row
    // and 48 bytes each, 8x16 glyphs 16 bytes.
    append32(out, static_cast<std::uint32_t>(height * ((width + 7) / 8)));
    append32(out, static_cast<std::uint32_t>(height));
    append32(out, static_cast<std::uint32_t>(width));
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
        // The pattern is one byte, so glyph 0 is filled with 1, glyph 254 with 255, and glyph 255
        // wraps to 0.
        out.insert(out.end(), static_cast<std::size_t>(height * ((width + 7) / 8)),
                   static_cast<std::uint8_t>(g + 1));
    }
    for (const FontGlyph& glyph : glyphs) {
        for (const char32_t c : glyph.characters) {
            appendUtf8(out, c);
        }
        // A combining sequence is no glyph for a character of its own.
        out.push_back(0xFE);
        appendUtf8(out, U'Z');
        appendUtf8(out, U'\u0301');
        // Table entries belong to glyphs by position alone, so each must be closed, even that of a
        // glyph without characters of its own; a missing end would shift every later entry by one
        // glyph.
        out.push_back(0xFF);
    }
    return out;
}

// Builds a PSF 1 font: four header bytes, the bitmaps, then a table of 16-bit characters. Bit 0 of
// `mode` chooses 512 glyphs over 256 and bit 1 announces the table, which is written either way.
std::vector<std::uint8_t> psf1Font(const std::vector<FontGlyph>& glyphs, std::uint8_t mode = 2,
                                   std::uint8_t height = 16) {
    std::vector<std::uint8_t> out = {0x36, 0x04, mode, height};
    const std::size_t count = (mode & 1) != 0 ? 512 : 256;
    for (std::size_t g = 0; g < count; ++g) {
        // With 512 glyphs the patterns repeat, glyph 256 being filled with 1 like glyph 0. The
        // list the tests pass has 256 glyphs, so the second half has no characters and should
        // never be chosen.
        out.insert(out.end(), height, static_cast<std::uint8_t>(g + 1));
    }
    for (std::size_t g = 0; g < count; ++g) {
        // Glyphs past the end of the list still get an entry, an empty one, because the format has
        // no count of entries other than the number of glyphs.
        if (g < glyphs.size()) {
            for (const char32_t c : glyphs[g].characters) {
                // Characters are stored low byte first and cut to 16 bits: U+2588 becomes 88 25.
                out.push_back(static_cast<std::uint8_t>(c));
                out.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        }
        out.push_back(0xFF);
        out.push_back(0xFF);
    }
    return out;
}

// Every CP437 character, in the reverse of CP437's order, so that a reader that took the
// font's order as CP437's would pick every glyph wrong; glyph 255 - b holds CP437 byte b, except
// that byte 0, blank, shows the space's glyph as the VGA's did.
std::vector<FontGlyph> reversedCp437() {
    std::vector<FontGlyph> glyphs(256);
    // The pictures CP437 shows for bytes 0 to 31. The 0 in front only keeps the index equal to the
    // byte; it is never put into a glyph.
    const char32_t controls[32] = {
        0,         U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
        U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
        U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
        U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
    // CP437's upper half as printed in IBM's code page chart.
    const char32_t upper[128] = {
        0xC7,   0xFC,   0xE9,   0xE2,   0xE4,   0xE0,   0xE5,   0xE7,   0xEA,   0xEB,   0xE8,
        0xEF,   0xEE,   0xEC,   0xC4,   0xC5,   0xC9,   0xE6,   0xC6,   0xF4,   0xF6,   0xF2,
        0xFB,   0xF9,   0xFF,   0xD6,   0xDC,   0xA2,   0xA3,   0xA5,   0x20A7, 0x192,  0xE1,
        0xED,   0xF3,   0xFA,   0xF1,   0xD1,   0xAA,   0xBA,   0xBF,   0x2310, 0xAC,   0xBD,
        0xBC,   0xA1,   0xAB,   0xBB,   0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x3B1,  0xDF,   0x393,
        0x3C0,  0x3A3,  0x3C3,  0xB5,   0x3C4,  0x3A6,  0x398,  0x3A9,  0x3B4,  0x221E, 0x3C6,
        0x3B5,  0x2229, 0x2261, 0xB1,   0x2265, 0x2264, 0x2320, 0x2321, 0xF7,   0x2248, 0xB0,
        0x2219, 0xB7,   0x221A, 0x207F, 0xB2,   0x25A0, 0xA0};
    // Bytes 32 to 126 are their own Unicode characters; 127 is the house, the one byte of the
    // lower half outside `controls` that differs from ASCII.
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t c = byte < 32     ? controls[byte]
                           : byte == 127 ? U'\u2302'
                           : byte < 128  ? static_cast<char32_t>(byte)
                                         : upper[byte - 128];
        // Glyph 255 is left without a character, so a reader can reach it only by position. 'A',
        // byte 65, goes to glyph 190, and byte 219, the full block, to glyph 36.
        if (byte != 0) {
            glyphs[static_cast<std::size_t>(255 - byte)].characters.push_back(c);
        }
    }
    return glyphs;
}

TEST(ReadConsoleFont, TakesEachCp437GlyphByItsUnicodeCharacter) {
    const std::vector<FontGlyph> glyphs = reversedCp437();
    for (const auto& [name, psf] : {std::pair{"PSF 2", psf2Font(glyphs)},
                                    std::pair{"PSF 1, 512 glyphs", psf1Font(glyphs, 3)}}) {
        SCOPED_TRACE(name);
        std::string error;
        const std::optional<ConsoleFont> font = readConsoleFont(psf, error);
        // Stops here when the font was refused, since the checks below dereference the optional.
        ASSERT_TRUE(font) << error;
        // Glyph g's rows are g + 1.
        EXPECT_EQ(font->glyphs[0], font->glyphs[' ']);
        // Byte b is on glyph 255 - b, whose rows hold 256 - b: byte 1 gives 255, the space 224 and
        // byte 255 gives 1. Byte 0 is left out because it takes the space's 224, not the 0 that
        // glyph 255 holds.
        for (int byte = 1; byte < 256; ++byte) {
            ASSERT_EQ(font->glyphs[static_cast<std::size_t>(byte)][0],
                      static_cast<std::uint8_t>(256 - byte))
                << byte;
        }
    }
}

// Each font has one thing wrong with it, and the message is compared whole, so a refusal for some
// other reason fails too.
TEST(ReadConsoleFont, RefusesWhatItCannotShowCp437With) {
    std::vector<FontGlyph> withoutBlock = reversedCp437();
    // Glyph 36 was the only one with U+2588. Giving it the neighbouring U+2589 keeps the font well
    // formed but leaves byte 219 without a glyph.
    withoutBlock[255 - 0xDB].characters = {U'\u2589'};
    std::vector<std::uint8_t> cutShort = psf2Font(reversedCp437());
    // Keeps the 32-byte header and 100 of the 256 glyphs it promises, 1632 bytes in all, so the
    // data ends inside the bitmaps.
    cutShort.resize(32 + 100 * 16);
    struct RefusedCase {
        const char* name;
        std::vector<std::uint8_t> psf;
        std::string error;
    };
    const RefusedCase cases[] = {
        {"empty", {}, "it is not a PSF font"},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "it is not a PSF font"},
        {"PSF 1 without a table", psf1Font(reversedCp437(), 0), "it has no Unicode table"},
        {"PSF 1 of 8x14 glyphs", psf1Font(reversedCp437(), 2, 14),
         "its glyphs are 14 pixels high, not 16"},
        {"PSF 2 without a table", psf2Font(reversedCp437(), 8, 16, 0), "it has no Unicode table"},
        {"PSF 2 of 12x24 glyphs", psf2Font(reversedCp437(), 12, 24),
         "its glyphs are 12x24 pixels, not 8x16"},
        {"PSF 2 cut short", cutShort, "its glyphs are cut short"},
        {"no full block", psf2Font(withoutBlock), "it has no glyph for CP437 byte 219 (U+2588)"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(readConsoleFont(c.psf, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(LoadConsoleFont, NamesTheFileItCannotRead) {
    std::string error;
    EXPECT_FALSE(loadConsoleFont("/nonexistent/default8x16.psf.gz", error));
    EXPECT_EQ(error, "/nonexistent/default8x16.psf.gz: No such file or directory");
}

// Loads the installed font for the rendering tests. ASSERT_TRUE needs a function returning void,
// so a failed load is recorded with EXPECT_TRUE and the caller goes on with a default ConsoleFont
// in a test that has already failed.
ConsoleFont debianFont() {
    std::string error;
    std::optional<ConsoleFont> font = loadConsoleFont(kConsoleFontPath, error);
    EXPECT_TRUE(font) << error << " (scripts/setup.sh installs console-data)";
    return font.value_or(ConsoleFont{});
}

TEST(RenderTextScreen, LineDrawingCharactersAloneFillTheNinthColumn) {
    const ConsoleFont font = debianFont();
    TextScreen screen = clearedTextScreen();
    // Box lines and a full block run on; a letter and the shades before 0xC0 do not.
    printToTextScreen(screen, "\xc4\xc4\xdb\xdbHH\xb2\xb2");
    auto pixels = std::make_unique<TextScreenPixels>();
    renderTextScreen(screen, font, *pixels);
    const auto at = [&](int x, int y) {
        return (*pixels)[static_cast<std::size_t>(y * kTextScreenWidth + x)];
    };
    struct Cell {
        int column;
        bool runsOn;
    };
    for (const Cell cell : {Cell{0, true}, Cell{2, true}, Cell{4, false}, Cell{6, false}}) {
        SCOPED_TRACE(cell.column);
        bool anyGap = false;
        for (int y = 0; y < kCellHeightPixels; ++y) {
            // The last column the font's 8-pixel glyph supplies; the one after it is the ninth.
            // With 9-pixel cells, column 2 has them at x 25 and 26.
            const int eighth = cell.column * kCellWidthPixels + 7;
            EXPECT_EQ(at(eighth + 1, y), cell.runsOn ? at(eighth, y) : kTextBlack) << "row " << y;
            anyGap = anyGap || at(eighth, y) != at(eighth + 1, y);
        }
        // The shade's eighth column has pixels that the blank ninth then breaks off; the
        // letter's eighth column is blank like the ninth.
        EXPECT_EQ(anyGap, !cell.runsOn && cell.column != 4);
    }
}

TEST(ScaleTextScreen, SamplesEachTargetPixelAtItsCentre) {
    auto pixels = std::make_unique<TextScreenPixels>();
    // Every source pixel holds its own index, so a value in the target tells exactly which pixel
    // it was sampled from.
    for (std::size_t i = 0; i < pixels->size(); ++i) {
        (*pixels)[i] = static_cast<std::uint32_t>(i);
    }
    struct ScaleCase {
        int width, height;
        int x, y;  // a target pixel
        int sourceX, sourceY;
    };
    // The source is (x + 0.5) * 720 / width rounded down, and likewise for y. At 320x240, pixel 1,
    // 1 gives 3.375 and 2.5, so 3, 2; sampling at the corner would give 2, 1. The other cases come
    // out the same either way and check exact size, doubling and the far edge.
    const ScaleCase cases[] = {
        {720, 400, 719, 399, 719, 399}, {1440, 800, 3, 5, 1, 2}, {960, 720, 959, 719, 719, 399},
        {960, 720, 4, 9, 3, 5},         {320, 240, 1, 1, 3, 2},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Seven spare zeros follow the picture, and the last of them is checked below for a write
        // that ran on to the end of the buffer.
        std::vector<std::uint32_t> target(static_cast<std::size_t>(c.width * c.height) + 7, 0);
        scaleTextScreen(*pixels, {target, c.width, c.height, c.width});
        EXPECT_EQ(target[static_cast<std::size_t>(c.y * c.width + c.x)],
                  static_cast<std::uint32_t>(c.sourceY * kTextScreenWidth + c.sourceX));
        EXPECT_EQ(target.back(), 0u) << "written past the rows";
    }
}

// The screen as an 8-bit grey PNG, text mode's two colours as 0x00 and 0xAA.
void writeGreyPng(const fs::path& path, const std::vector<std::uint8_t>& grey) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Returns from this helper alone; the calling test still goes on to report its mismatch.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kTextScreenWidth, kTextScreenHeight, 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kTextScreenHeight; ++y) {
        // The rows are packed with one byte a pixel, so row y starts at y * kTextScreenWidth.
        png_write_row(png, grey.data() + y * kTextScreenWidth);
    }
    // Writes the closing chunk through `file`, so it has to come before the file is closed.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Reads a PNG as 8-bit grey, or returns an empty vector when it is missing, malformed or not the
// size of the text screen. Empty never equals a rendered screen, so the caller sees these as a
// mismatch.
std::vector<std::uint8_t> readGreyPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    // Has libpng convert to one grey byte a pixel. PNG_IMAGE_SIZE works from the format, so this
    // must be set first.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    // The size is tested first, so an image of other dimensions is never decoded. That path leaves
    // the read open, hence the png_image_free below.
    if (image.width != kTextScreenWidth || image.height != kTextScreenHeight ||
        png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return grey;
}

// The farewell on the text screen compared exactly against a stored image; a mismatch writes
// the actual image.
TEST(RenderTextScreen, MatchesTheGoldenFarewellScreen) {
    const ConsoleFont font = debianFont();
    TextScreen screen = clearedTextScreen();
    printToTextScreen(screen, testing_tools::shippedBoard().farewell);
    auto pixels = std::make_unique<TextScreenPixels>();
    renderTextScreen(screen, font, *pixels);
    std::vector<std::uint8_t> grey(pixels->size());
    for (std::size_t i = 0; i < pixels->size(); ++i) {
        // A third colour would otherwise be stored as 0x00 below and pass for black.
        ASSERT_TRUE((*pixels)[i] == kTextGrey || (*pixels)[i] == kTextBlack) << "pixel " << i;
        grey[i] = (*pixels)[i] == kTextGrey ? 0xAA : 0x00;
    }
    const fs::path expectedPath = fs::path(TAV0LIN_TEST_DATA_DIR) / "farewell-screen.png";
    if (readGreyPng(expectedPath) != grey) {
        const fs::path outputDir(TAV0LIN_TEST_OUTPUT_DIR);
        fs::create_directories(outputDir);
        const fs::path actualPath = outputDir / "actual-farewell-screen.png";
        writeGreyPng(actualPath, grey);
        ADD_FAILURE() << "the farewell screen differs from " << expectedPath
                      << "; actual written to " << actualPath;
    }
}

}  // namespace
}  // namespace tav0lin
