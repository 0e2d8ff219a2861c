#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/scaler.h"

namespace tav0lin {

// The VGA's colour text mode 3: 80x25 character cells of 9x16 pixels, 720x400 in all, shown
// on a CRT in the same 4:3 shape as the 320x200 picture.
inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kGlyphWidthPixels = 8;
inline constexpr int kCellWidthPixels = 9;
inline constexpr int kCellHeightPixels = 16;
inline constexpr int kTextScreenWidth = kTextColumns * kCellWidthPixels;
inline constexpr int kTextScreenHeight = kTextRows * kCellHeightPixels;
// Attribute 7, light grey on black, as DOS leaves the screen.
inline constexpr std::uint32_t kTextGrey = 0xFFAAAAAA;
inline constexpr std::uint32_t kTextBlack = 0xFF000000;

// The Debian console font that looks as the VGA's own did, from the console-data package.
inline constexpr std::string_view kConsoleFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// 8x16 glyphs in CP437 order: row r of character c is glyphs[c][r], its leftmost pixel the
// top bit.
struct ConsoleFont {
    std::array<std::array<std::uint8_t, kCellHeightPixels>, 256> glyphs{};
};

// Reads a PSF font (version 1 or 2) of 8x16 glyphs with a Unicode table, taking for each CP437
// character the glyph the table gives its Unicode character, so that the font's own order does
// not matter. Nothing, with error set, for any other file or one that lacks a CP437 character.
std::optional<ConsoleFont> readConsoleFont(std::span<const std::uint8_t> psf, std::string& error);
// The same from a file, gzip-compressed or not, as Debian ships its console fonts.
std::optional<ConsoleFont> loadConsoleFont(const std::filesystem::path& path, std::string& error);

// What text mode shows: a character for each cell, and the cursor that the next one goes to.
struct TextScreen {
    std::array<std::uint8_t, kTextColumns * kTextRows> cells{};
    int column = 0;
    int row = 0;
};

// A cleared screen, as setting the mode leaves it: blanks, the cursor top left.
TextScreen clearedTextScreen();

// Writes the bytes as DOS writes them to the console: CR to the line's start, LF to the next
// line, backspace one cell back, tab to the next multiple of 8, bell silent; every other byte
// shows its CP437 glyph. Past the last column the line wraps, past the last row the screen
// scrolls up.
void printToTextScreen(TextScreen& screen, std::string_view text);

// The screen's 720x400 pixels, row-major. The ninth column of a cell is blank, except for the
// line-drawing characters 0xC0..0xDF, which extend their eighth into it as the VGA did.
using TextScreenPixels = std::array<std::uint32_t, kTextScreenWidth * kTextScreenHeight>;
void renderTextScreen(const TextScreen& screen, const ConsoleFont& font, TextScreenPixels& pixels);

// Nearest-neighbour scaling of the screen's pixels over the whole target, sampled at each
// target pixel's centre. A target that does not fit is left untouched.
void scaleTextScreen(const TextScreenPixels& pixels, const TrueColourTarget& target);

}  // namespace tav0lin
