#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "door/terminal_colours.h"
#include "door/terminal_geometry.h"
#include "tables/palette.h"
#include "tables/planes.h"

namespace tav0lin::door {

enum class ColourDepth {
    TrueColour,  // SGR 38;2 / 48;2
    Xterm256,    // SGR 38;5 / 48;5 with xterm's cube and greys
    Ansi16Ice,   // SGR 30-37 / 40-47, bold for bright text, blink for bright backgrounds
    Ansi16,      // the same with blink left alone: only 8 backgrounds
};

enum class CharacterSet { Cp437, Utf8 };

// The cells the picture covers. Each cell shows two picture pixels, upper and lower (an upper
// half block in the foreground colour over the background colour), and a cell is about twice as
// tall as wide, so those pixels are about square: the picture takes 8/3 columns per row (66x25 on
// 80x25), or where that is too wide, every column but the last and 3/8 of a row per column
// (131x49 on 132x50). It is centred, never touches the last column (so no write wraps or
// scrolls), and leaves the bottom row free when asked.
struct TextLayout {
    int column = 0;  // top-left cell, 0-based
    int row = 0;
    int columns = 0;
    int rows = 0;
};

inline constexpr int kMaxPictureColumns = 320;
inline constexpr int kMaxPictureRows = 160;

// Zero columns when the terminal has no room.
TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree);

struct CellOptions {
    ColourDepth depth = ColourDepth::TrueColour;
    CharacterSet characters = CharacterSet::Utf8;
    bool keepBottomRowFree = false;
    // In true colour, how far a half's red, green or blue may be from the picture: a cell is
    // sent again only when a half moved further than this from what the terminal shows, and a
    // cell that is sent takes the colours the terminal has set where they are that near, the
    // half block turned over (upper or lower) where that lets it; a new colour is chosen to be
    // that near the next cells too. Each colour set costs about 15 bytes of SGR. 0 sends every
    // change in exact colours.
    int trueColourTolerance = 0;
};

enum class Glyph : std::uint8_t { Space, UpperHalf, LowerHalf, FullBlock };

// A terminal colour: 0xRRGGBB in true colour, otherwise the terminal's colour index. A cell holds
// kNoColour for a colour its glyph does not show (a space's foreground, a full block's background).
inline constexpr std::uint32_t kNoColour = 0xFFFFFFFF;
struct Cell {
    std::uint32_t foreground = kNoColour;
    std::uint32_t background = kNoColour;
    Glyph glyph = Glyph::Space;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// What the terminal is known to show and do; kNoColour where it is not known.
struct TerminalState {
    bool cursorKnown = false;
    int cursorRow = 0;
    int cursorColumn = 0;
    bool attributesKnown = false;
    std::uint32_t foreground = kNoColour;
    std::uint32_t background = kNoColour;
    bool bold = false;
    bool blink = false;
};

inline constexpr int kMaxAxisCells = 320;
// Every output cell of an axis covers its source pixels with at most two partial ones.
inline constexpr int kMaxAxisTaps = kScreenWidth + 2 * kMaxAxisCells;

// How each pixel of one axis of the half-block picture covers the frame's pixels: weights in
// units of 1/(output pixels) of a frame pixel, summing to the frame's pixels on that axis.
struct AxisWeights {
    std::array<std::uint16_t, kMaxAxisCells> firstSource{};
    std::array<std::uint16_t, kMaxAxisCells + 1> firstTap{};
    std::array<std::uint16_t, kMaxAxisTaps> weight{};
};

struct CellEncoder {
    TextLayout layout{};
    CellOptions options{};
    DisplayColours colours{};
    AxisWeights columnWeights{};
    AxisWeights rowWeights{};
    // Nearest foreground and background colours; the same table unless backgrounds are fewer.
    NearestColourTable foregroundTable{};
    NearestColourTable backgroundTable{};
    // Each frame row summed across every picture column's share of it, red, green, blue.
    std::array<std::array<std::uint32_t, 3>, std::size_t{kScreenHeight} * kMaxAxisCells> rowSums{};
    std::array<Cell, std::size_t{kMaxPictureColumns} * kMaxPictureRows> shown{};
    TerminalState terminal{};
    std::vector<std::uint8_t> output;
};

// Lays the picture out and reserves the output for the worst frame. The encoder is large: keep it
// on the heap.
void startCellEncoder(CellEncoder& encoder, const TerminalGeometry& geometry,
                      const CellOptions& options, const Palette& palette);

// The bytes that bring the picture area from what was sent before to this frame: only changed
// cells, the cursor moved the shortest way, colours set only when they change. The span lives
// until the next call.
std::span<const std::uint8_t> encodeCells(CellEncoder& encoder, const Plane& frame);

// After the screen was cleared or its state is unknown: the next frame is sent whole.
void forgetScreen(CellEncoder& encoder);

// Clears the screen to black with default attributes (the border around the picture).
inline constexpr std::string_view kClearToBlack = "\x1B[0;40m\x1B[2J";

}  // namespace tav0lin::door
