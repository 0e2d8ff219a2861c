#pragma once

// Every control string the door sends a caller's terminal, each spelled as the terminal's own
// documentation spells it, and named there:
// - xterm's "Control Sequences" (ctlseqs, invisible-island.net/xterm/ctlseqs/ctlseqs.html), which
//   also gives DEC's VT sequences and sixel;
// - CTerm's cterm.adoc (syncterm.net/cterm.html), for SyncTERM's extensions and APC strings.
// Sequences with numbers that change (cursor moves, colours, sixel and picture bodies) are built
// by the encoders from the introducers here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tav0lin::door {

// ESC [: Control Sequence Introducer (ctlseqs, "C1 (8-Bit) Control Characters", as 7-bit).
inline constexpr std::string_view kCsi = "\x1B[";
// ESC \: String Terminator, ending DCS and APC strings.
inline constexpr std::string_view kStringTerminator = "\x1B\\";
// ESC P: Device Control String, a sixel image's start.
inline constexpr std::string_view kDcs = "\x1BP";
// CAN: ECMA-48's cancel; a terminal drops the string it interrupts, so that a store the caller
// cut short leaves no partial file.
inline constexpr std::string_view kCancel = "\x18";

// The screen.
// CSI ? 25 l: DECTCEM reset, the cursor hidden for as long as the picture shows.
inline constexpr std::string_view kHideCursor = "\x1B[?25l";
// CSI 0 ; 40 m, CSI 2 J, CSI H: SGR default attributes on a black background, ED the whole
// screen, CUP to the top left.
inline constexpr std::string_view kClearScreen = "\x1B[0;40m\x1B[2J\x1B[H";
// CSI 0 m, CSI 2 J, CSI H, CSI ? 25 h: the terminal as the caller had it, default colours and
// attributes, a clear screen, the cursor at the top left and shown (DECTCEM set).
inline constexpr std::string_view kRestoreScreen = "\x1B[0m\x1B[2J\x1B[H\x1B[?25h";
// CSI 6 n: DSR, a cursor-position report (CPR, CSI row ; column R) asked for: the terminal
// answers once it has read everything before it.
inline constexpr std::string_view kReportCursor = "\x1B[6n";
// CSI c: primary device attributes (DA1). Every terminal answers it, in order.
inline constexpr std::string_view kDeviceAttributesRequest = "\x1B[c";

// Modes the pictures switch on and back.
// CSI ? 33 h / l: CTerm's bright background colours instead of blinking (iCE colours).
inline constexpr std::string_view kIceColoursOn = "\x1B[?33h";
inline constexpr std::string_view kIceColoursOff = "\x1B[?33l";
// CSI ? 80 h / l: DECSDM, sixel display mode: images from the page's top left, never scrolling.
inline constexpr std::string_view kSixelDisplayModeOn = "\x1B[?80h";
inline constexpr std::string_view kSixelDisplayModeOff = "\x1B[?80l";
// CSI ? 1070 l: xterm's private colour registers for each graphic reset: the registers one image
// defines serve the next.
inline constexpr std::string_view kSharedColourRegisters = "\x1B[?1070l";
// DCS 0 ; 1 ; 0 q: a sixel image, pixel aspect from its raster attributes, pixels it does not
// paint left as they are (P2 = 1), default grid; the raster attributes (") follow.
inline constexpr std::string_view kSixelImageStart = "\x1BP0;1;0q";

// The probe's queries.
// ESC 7 and ESC 8: DECSC and DECRC, VT100's own save and restore of the cursor.
inline constexpr std::string_view kSaveCursor =
    "\x1B"
    "7";
inline constexpr std::string_view kRestoreCursor =
    "\x1B"
    "8";
// CSI 255 ; 255 H: CUP to the far corner, which the terminal stops at its last row and column:
// the report that follows gives the screen's size.
inline constexpr std::string_view kCursorToFarCorner = "\x1B[255;255H";
// CSI H: CUP to the top left.
inline constexpr std::string_view kCursorHome = "\x1B[H";
// é (U+00E9) in UTF-8, C3 A9, no byte of it a C1 control in any 8-bit set: drawn at the top left
// before a cursor report, it moves the cursor one column where the terminal shows UTF-8 and two
// where each byte becomes a character of its own.
inline constexpr std::string_view kUtf8TestCharacter = "\xC3\xA9";
// CSI > c: secondary device attributes (DA2), answered by xterm's kind only.
inline constexpr std::string_view kSecondaryAttributesRequest = "\x1B[>c";
// CSI < c: CTerm's device attributes, its extensions (iCE colours, pixels) listed.
inline constexpr std::string_view kCtermAttributesRequest = "\x1B[<c";
// CSI 38 ; 2 ; 1 ; 2 ; 3 m, then DCS $ q m ST (DECRQSS of SGR) and CSI m: a 24-bit colour set, read
// back and reset; it stays 24-bit only where the terminal shows 24-bit colour.
inline constexpr std::string_view kTrueColourSet = "\x1B[38;2;1;2;3m";
inline constexpr std::string_view kGraphicRenditionRequest = "\x1BP$qm\x1B\\";
inline constexpr std::string_view kDefaultRendition = "\x1B[m";
// OSC 4 ; 255 ; ? ST: palette entry 255, there only with 256 colours.
inline constexpr std::string_view kPaletteEntry255Query = "\x1B]4;255;?\x1B\\";
// OSC 4 ; 0 ; ? ; 1 ; ? ... ; 15 ; ? ST: the colours the terminal shows for its first 16, each
// answered OSC 4 ; n ; rgb:RRRR/GGGG/BBBB with the query's terminator (xterm's control sequences
// take any number of index and colour pairs in one string).
inline constexpr std::string_view kAnsiPaletteQuery =
    "\x1B]4;0;?;1;?;2;?;3;?;4;?;5;?;6;?;7;?;8;?;9;?;10;?;11;?;12;?;13;?;14;?;15;?\x1B\\";
// CSI ? 2 ; 1 ; 0 S and CSI ? 1 ; 1 ; 0 S: XTSMGRAPHICS, the sixel geometry and the colour
// registers read.
inline constexpr std::string_view kSixelGeometryQuery = "\x1B[?2;1;0S";
inline constexpr std::string_view kColourRegistersQuery = "\x1B[?1;1;0S";
// CSI ? 80 $ p: DECRQM of sixel display mode, answered CSI ? 80 ; state $ y.
inline constexpr std::string_view kSixelDisplayModeQuery = "\x1B[?80$p";

// SyncTERM's APC strings (cterm.adoc, "SyncTERM APC"): ESC _ SyncTERM: ... ST.
inline constexpr std::string_view kSynctermApc = "\x1B_SyncTERM:";
// Its version, answered APC SyncTERM:VER;SyncTERM 1.10a ST.
inline constexpr std::string_view kSynctermVersionQuery = "\x1B_SyncTERM:VER\x1B\\";
// Whether it decodes JPEG XL, answered CSI = 1 ; available - n.
inline constexpr std::string_view kJpegXlQuery = "\x1B_SyncTERM:Q;JXL\x1B\\";
// Whether it has libsndfile, and whether that reads Ogg (major format 32) with Opus (subtype 100):
// audio state reports CSI = 7 ; 100 ; available n and CSI = 7 ; 101 ; 32 ; 100 ; available n.
inline constexpr std::string_view kLibsndfileQuery = "\x1B_SyncTERM:Q;libsndfile\x1B\\";
inline constexpr std::string_view kOggOpusQuery = "\x1B_SyncTERM:Q;libsndfileFormat;32;100\x1B\\";
// A JPEG XL picture sent inline, its placement, zoom and base64 following.
inline constexpr std::string_view kDrawJpegXlStart = "\x1B_SyncTERM:C;DrawJXLBlob";

// The strings `parts` name, one after the other, made once at compile time: a round of queries
// sent as one write.
template <const std::string_view&... parts>
struct JoinedControls {
    static constexpr auto kBytes = [] {
        std::array<char, (parts.size() + ... + 0)> bytes{};
        std::size_t at = 0;
        ((std::copy(parts.begin(), parts.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)),
          at += parts.size()),
         ...);
        return bytes;
    }();
    static constexpr std::string_view kText{kBytes.data(), kBytes.size()};
};

}  // namespace tav0lin::door
