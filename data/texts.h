#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "data/board.h"
#include "text/glyph_text.h"

namespace tav0lin {

// "tav{lin" in the stored bytes: 0x7B is the zero glyph.
inline constexpr auto kLogoText = glyphText("tav0lin");

enum class TextSize { kLarge, kSmall };

struct Caption {
    GlyphText text;
    TextSize size;
    std::size_t offset;  // y * 320 + x of the first character cell
};

inline constexpr std::size_t kCaptionCount = 7;
extern const std::array<Caption, kCaptionCount> kCaptions;

// Printed at exit; CR LF line ends, and a lone LF for each blank line. The terminating '$'
// belongs to the stored string but is never printed.
// clang-format off
inline constexpr char kFarewellText[] =
    "-tav0lin-\r\n\n"
    "node #1: " TAV0LIN_PHONE_NUMBER "\r\n"
    "opped by dorvo\r\n"
    "all art by pulko\r\n"
    "connected to raVelund (" TAV0LIN_NODE_ADDRESS ")\r\n"
    "music and scene stuff in tons!\r\n\n"
    "music by dorvo of vorka\r\n"
    "code by brulf of Quintarell // Vendramoor\r\n\n"
    TAV0LIN_WEB_ADDRESS " -- Visit us!\r\n\n"
    "$";
// clang-format on

inline constexpr char kFarewellTerminator = '$';

// The bytes the intro prints: everything before the terminator.
inline constexpr std::string_view farewellForPrinting() {
    const std::string_view stored{kFarewellText};
    return stored.substr(0, stored.find(kFarewellTerminator));
}

}  // namespace tav0lin
