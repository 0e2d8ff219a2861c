/*
 * Turns the seven caption texts into glyph bytes at compile time and pairs each with a size and a
 * fixed screen offset.
 */
#include "data/texts.h"

namespace tav0lin {

namespace {
constexpr auto kPhoneCaption = glyphText(TAV0LIN_PHONE_NUMBER);
constexpr auto kOpCaption = glyphText("opped by dorvo");
constexpr auto kArtCaption = glyphText("all art by pulko");
constexpr auto kConnectedCaption = glyphText("connected to");
// At x 24 a small caption has room for 19 characters (15 * 19 + 1 = 286 columns), which leaves 10
// for the address.
constexpr auto kNetworkCaption = glyphText("ravelund " TAV0LIN_NODE_ADDRESS);
constexpr auto kMusicCaption = glyphText("music/scene stuff");
constexpr auto kTonsCaption = glyphText("in tons");
}  // namespace

// Offsets are y * 320 + x, so 104 * 320 + 40 = 33,320; being literals, they stay put when a text
// changes length.
const std::array<Caption, kCaptionCount> kCaptions = {{
    {kPhoneCaption, TextSize::kLarge, 33'320},      // x 40, y 104
    {kOpCaption, TextSize::kSmall, 34'608},         // x 48, y 108
    {kArtCaption, TextSize::kSmall, 34'592},        // x 32, y 108
    {kConnectedCaption, TextSize::kSmall, 34'624},  // x 64, y 108
    {kNetworkCaption, TextSize::kSmall, 34'584},    // x 24, y 108
    {kMusicCaption, TextSize::kSmall, 34'584},      // x 24, y 108
    {kTonsCaption, TextSize::kSmall, 34'664},       // x 104, y 108
}};

}  // namespace tav0lin
