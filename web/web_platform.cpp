/*
 * Converts presented frames to canvas pixels and holds them, with printed text, for polling.
 */
#include "web/web_platform.h"

#include <utility>

namespace tav0lin {

void WebPlatform::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue) {
    palette_[index] = canvasColour(red, green, blue);
}

void WebPlatform::presentFrame(const Plane& frame) {
    // Colours are resolved here, so later palette changes wait for the next frame.
    convertToTrueColour(frame, palette_, pixels_);
    newPicture_ = true;
}

std::optional<std::string> WebPlatform::print(std::string_view text) {
    // Replaces any earlier text.
    farewell_.assign(text);
    return std::nullopt;
}

bool WebPlatform::takeNewPicture() {
    // Reading clears the flag, so several frames between calls report once.
    return std::exchange(newPicture_, false);
}

}  // namespace tav0lin
