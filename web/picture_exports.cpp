// Frames made outside the intro's pacing, for the page's tests to compare with the capture
// tool's: a picture started for a read board and a seed, its next frame as palette indices or
// canvas pixels, and the stored palette.

#include <cstdint>
#include <new>

#include "driver/picture.h"
#include "frame/true_colour.h"
#include "tables/palette.h"
#include "web/canvas.h"
#include "web/exports.h"
#include "web/web_board.h"

namespace {

using namespace tav0lin;

// A running picture with the display's palette and the pixels a canvas shows, for frames
// captured without the intro's pacing.
struct WebPicture {
    Picture picture;
    TrueColourPalette palette{};
    CanvasPixels pixels{};
};

}  // namespace

// The start-up's picture work for the read board with the given noise seed (0..kMaxSeed); null
// for any other seed or when memory runs out. The picture keeps nothing of the board.
TAV0LIN_EXPORT(tav0lin_picture_create)
WebPicture* tav0lin_picture_create(const WebBoard* board, std::uint32_t seed) {
    if (seed > kMaxSeed) {
        return nullptr;
    }
    auto* web = new (std::nothrow) WebPicture;
    if (web == nullptr) {
        return nullptr;
    }
    startPicture(
        web->picture, board->board, static_cast<std::uint16_t>(seed),
        [web](std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
            web->palette[index] = canvasColour(red, green, blue);
        });
    return web;
}

TAV0LIN_EXPORT(tav0lin_picture_destroy) void tav0lin_picture_destroy(WebPicture* web) {
    delete web;
}

// The next frame: 64,000 palette indices, valid until the next call.
TAV0LIN_EXPORT(tav0lin_picture_frame) const std::uint8_t* tav0lin_picture_frame(WebPicture* web) {
    makeFrame(web->picture);
    return web->picture.frameBuffer.data();
}

// The last frame through the palette: 320x200 RGBA bytes for a canvas.
TAV0LIN_EXPORT(tav0lin_picture_pixels)
const std::uint32_t* tav0lin_picture_pixels(WebPicture* web) {
    convertToTrueColour(web->picture.frameBuffer, web->palette, web->pixels);
    return web->pixels.data();
}

TAV0LIN_EXPORT(tav0lin_palette) const std::uint8_t* tav0lin_palette() {
    return kPalette.data();
}

TAV0LIN_EXPORT(tav0lin_palette_size) std::uint32_t tav0lin_palette_size() {
    return kPalette.size();
}
