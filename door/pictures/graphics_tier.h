#pragma once

// Which way of drawing a caller gets: the tiers, their names on the command line, the best one
// the terminal shows, and what the terminal has room for.

#include <cstdint>
#include <optional>
#include <string_view>

#include "door/pictures/jpeg_xl_encoder.h"
#include "door/pictures/sixel_encoder.h"
#include "door/protocol/terminal_geometry.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// The door's pictures, best first.
enum class GraphicsTier : std::uint8_t {
    kJpegXl,          // the picture as JPEG XL at the link's quality, zoomed by the terminal
    kJpegXlLossless,  // the same, exact
    kSixel,           // the 320x200 picture in pixels
    kTrueColour,      // 24-bit colour half blocks
    kColours256,      // xterm's 256-colour palette, half blocks
    kColours16,       // the 16 ANSI colours in CP437 blocks
};

// --graphics names a tier, or "auto" for the one the probe finds (no tier chosen).
inline constexpr std::string_view kAutoGraphicsName = "auto";
inline constexpr std::string_view kGraphicsNames =
    "auto, jxl, jxl-lossless, sixel, truecolor, 256 or 16";
// The tier --graphics names: jxl, jxl-lossless, sixel, truecolor, 256 or 16. Nothing for another
// word, "auto" among them.
std::optional<GraphicsTier> graphicsTierNamed(std::string_view text);

// The best tier the terminal shows, unless the caller chose one. With none chosen, on a terminal
// that draws JPEG XL, the door also follows the link (see link_choice.h).
GraphicsTier chooseGraphicsTier(const TerminalCapabilities& terminal,
                                std::optional<GraphicsTier> chosen);

// The tier the door draws, after any fallback: JPEG XL to sixel where the terminal does not draw
// it, sixel to the best text tier where the picture has no room.
GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal);

// Where the picture goes in each form, for this terminal; nothing where it has no room or does
// not draw the form. A terminal that zooms sixels gets the zoomed layout.
std::optional<SixelLayout> zoomedSixelLayoutFor(const TerminalCapabilities& terminal);
std::optional<SixelLayout> sixelLayoutFor(const TerminalCapabilities& terminal);
std::optional<JpegXlLayout> jpegXlLayoutFor(const TerminalCapabilities& terminal);

}  // namespace tav0lin::door
