#pragma once

#include <cstdint>

#include "door/pictures/terminal_colours.h"
#include "door/protocol/terminal_geometry.h"

namespace tav0lin::door {

enum class ColourDepth : std::uint8_t {
    kTrueColour,  // SGR 38;2 / 48;2
    kXterm256,    // SGR 38;5 / 48;5 with xterm's cube and greys
    kAnsi16Ice,   // SGR 30-37 / 40-47, bold for bright text, blink for bright backgrounds
    kAnsi16,      // the same with blink left alone: only 8 backgrounds
};

struct CellOptions {
    ColourDepth depth = ColourDepth::kTrueColour;
    TextEncoding characters = TextEncoding::kUtf8;
    bool keepBottomRowFree = false;
    // In true colour, how far a half's red, green or blue may be from the picture: a cell is
    // sent again only when a half moved further than this from what the terminal shows, and a
    // cell that is sent takes the colours the terminal has set where they are that near, the
    // half block turned over (upper or lower) where that lets it; a new colour is chosen to be
    // that near the next cells too. Each colour set costs about 15 bytes of SGR. 0 sends every
    // change in exact colours.
    int trueColourTolerance = 0;
    // In 16 and 256 colours, how much further from the picture (weighted CIE76 over both halves)
    // what the terminal shows may be than the best cell for it before the cell is sent again, and
    // how much worse a cell sent may be where it keeps colours the terminal has set: the shades
    // give so many near-equal cells that without it the picture's slow drift resends cells for
    // nothing the eye sees. 0 sends every change.
    int indexedToleranceDeltaE = 0;
    // The colours the terminal shows for its first 16: the VGA's unless it said its own.
    AnsiPalette ansiPalette{};
};

// The characters a cell can show: blanks, half and full blocks, CP437's three shades (a quarter,
// a half and three quarters of the foreground over the background), and a letter of the words.
enum class Glyph : std::uint8_t {
    kSpace,
    kUpperHalf,
    kLowerHalf,
    kFullBlock,
    kLightShade,
    kMediumShade,
    kDarkShade,
    kLetter,
};

// A terminal colour: 0xRRGGBB in true colour, otherwise the terminal's colour index. A cell holds
// kNoColour for a colour its glyph does not show (a space's foreground, a full block's background).
inline constexpr std::uint32_t kNoColour = 0xFFFFFFFF;
struct Cell {
    std::uint32_t foreground = kNoColour;
    std::uint32_t background = kNoColour;
    Glyph glyph = Glyph::kSpace;
    char letter = 0;  // for Glyph::kLetter: printable ASCII
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A cell the terminal cannot be showing: a space with no background.
inline constexpr Cell kUnknownCell{kNoColour, kNoColour, Glyph::kSpace};

// The bytes a cell's character takes: a space or a letter one, a block or shade one in CP437 and
// three in UTF-8.
constexpr int glyphBytes(TextEncoding characters, Glyph glyph) {
    return glyph == Glyph::kSpace || glyph == Glyph::kLetter || characters == TextEncoding::kCp437
               ? 1
               : 3;
}

// The colours and attributes the terminal has set, as far as they are known; kNoColour for a
// colour that is not.
struct ColourState {
    bool attributesKnown = false;
    std::uint32_t foreground = kNoColour;
    std::uint32_t background = kNoColour;
    bool bold = false;
    bool blink = false;
    friend bool operator==(const ColourState&, const ColourState&) = default;
};

// What the SGR sent before a cell sets, in this order: a reset (which forgets the colours and the
// attributes), bold, blink, and the colours that change (kNoColour for one left as it is).
struct ColourChange {
    bool reset = false;
    bool bold = false;
    bool blink = false;
    std::uint32_t foreground = kNoColour;
    std::uint32_t background = kNoColour;
    friend bool operator==(const ColourChange&, const ColourChange&) = default;
};

// Where the terminal's cursor is, once known.
struct CursorState {
    bool known = false;
    int row = 0;
    int column = 0;
};

}  // namespace tav0lin::door
