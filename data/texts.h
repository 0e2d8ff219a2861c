#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "data/board.h"
#include "tables/planes.h"
#include "text/glyph_text.h"
#include "text/renderers.h"

namespace tav0lin {

// "tav{lin" in the stored bytes: 0x7B is the zero glyph.
inline constexpr auto kLogoText = glyphText("tav0lin");

enum class TextSize { kLarge, kSmall };

struct Caption {
    GlyphText text;
    TextSize size;
    std::size_t offset;  // of the top-left corner of the first character cell
};

constexpr int textWidth(TextSize size, int characters) {
    return size == TextSize::kLarge ? largeTextWidth(characters) : smallTextWidth(characters);
}

// The captions' x were picked by hand for the shipped board's details. A detail of the same
// length keeps that x, so the shipped picture stays as it was; any other length is centred.
constexpr int boardCaptionX(TextSize size, int characters, int pickedCharacters, int pickedX) {
    return characters == pickedCharacters ? pickedX
                                          : (kScreenWidth - textWidth(size, characters)) / 2;
}

template <std::size_t N>
constexpr int characterCount(const std::array<std::uint8_t, N>&) {
    return static_cast<int>(N) - 1;  // the end-of-text byte
}

inline constexpr auto kPhoneCaption = glyphText(TAV0LIN_PHONE_NUMBER);
inline constexpr auto kOpCaption = glyphText("opped by dorvo");
inline constexpr auto kArtCaption = glyphText("all art by pulko");
inline constexpr auto kConnectedCaption = glyphText("connected to");
inline constexpr auto kNetworkCaption = glyphText("ravelund " TAV0LIN_NODE_ADDRESS);
inline constexpr auto kMusicCaption = glyphText("music/scene stuff");
inline constexpr auto kTonsCaption = glyphText("in tons");

inline constexpr int kLargeCaptionY = 104;  // both kinds centred on row 115.5 of the band
inline constexpr int kSmallCaptionY = 108;
inline constexpr int kPickedPhoneCharacters = 10;    // "555-010274"
inline constexpr int kPickedNetworkCharacters = 17;  // "ravelund 7:555/13"

inline constexpr std::size_t kCaptionCount = 7;
inline constexpr auto kCaptions = std::to_array<Caption>({
    {kPhoneCaption, TextSize::kLarge,
     pixelOffset(
         boardCaptionX(TextSize::kLarge, characterCount(kPhoneCaption), kPickedPhoneCharacters, 40),
         kLargeCaptionY)},
    {kOpCaption, TextSize::kSmall, pixelOffset(48, kSmallCaptionY)},
    {kArtCaption, TextSize::kSmall, pixelOffset(32, kSmallCaptionY)},
    {kConnectedCaption, TextSize::kSmall, pixelOffset(64, kSmallCaptionY)},
    {kNetworkCaption, TextSize::kSmall,
     pixelOffset(boardCaptionX(TextSize::kSmall, characterCount(kNetworkCaption),
                               kPickedNetworkCharacters, 24),
                 kSmallCaptionY)},
    {kMusicCaption, TextSize::kSmall, pixelOffset(24, kSmallCaptionY)},
    {kTonsCaption, TextSize::kSmall, pixelOffset(104, kSmallCaptionY)},
});
static_assert(kCaptions.size() == kCaptionCount, "one entry per caption");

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
// The web address is checked for it when the build is configured; this is the last guard.
constexpr bool terminatorOnlyAtTheEnd() {
    for (std::size_t i = 0; i + 2 < sizeof kFarewellText; ++i) {
        if (kFarewellText[i] == kFarewellTerminator) {
            return false;
        }
    }
    return kFarewellText[sizeof kFarewellText - 2] == kFarewellTerminator;
}
static_assert(terminatorOnlyAtTheEnd(), "the farewell holds its terminator before the end");

// The bytes the intro prints: everything before the terminator.
inline constexpr std::string_view farewellForPrinting() {
    const std::string_view stored{kFarewellText};
    return stored.substr(0, stored.find(kFarewellTerminator));
}

}  // namespace tav0lin
