// The web page's way into the core: plain C functions exported from the WebAssembly module, over
// the same picture, music machine and chip as the native intro. The page's script draws what
// these return and runs the loop; its audio worklet runs a music machine of its own.

#include <array>
#include <cstdint>
#include <new>
#include <span>

#include "data/texts.h"
#include "data/tune.h"
#include "driver/picture.h"
#include "frame/true_colour.h"
#include "machine/music_machine.h"
#include "tables/palette.h"

#define TAV0LIN_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

using namespace tav0lin;

// One render call covers at most this much; an audio worklet asks for 128 frames at a time.
inline constexpr std::uint32_t kMaxRenderFrames = 4096;

// A canvas takes R, G, B, A bytes: a little-endian 0xAABBGGRR number.
constexpr std::uint32_t canvasColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return 0xFF000000u | std::uint32_t{componentTo8Bit(blue)} << 16 |
           std::uint32_t{componentTo8Bit(green)} << 8 | componentTo8Bit(red);
}

// A running picture with the display's palette and the pixels a canvas shows.
struct WebPicture {
    Picture picture;
    TrueColourPalette palette{};
    std::array<std::uint32_t, kPlaneBytes> pixels{};
};

// The audio worklet's music: single-threaded, so nothing runs between interrupts.
struct WebMusic {
    explicit WebMusic(std::uint32_t sampleRateHz) : machine(mask, sampleRateHz) {}
    NoInterruptMask mask;
    MusicMachine machine;
    std::array<std::int16_t, kMaxRenderFrames * kOutputChannels> block{};
};

}  // namespace

// The start-up's picture work with the given noise seed (0..65535); null for any other seed or
// when memory runs out.
TAV0LIN_EXPORT(tav0lin_picture_create) WebPicture* tav0lin_picture_create(std::uint32_t seed) {
    if (seed > kMaxSeed) {
        return nullptr;
    }
    auto* web = new (std::nothrow) WebPicture;
    if (web == nullptr) {
        return nullptr;
    }
    startPicture(
        web->picture, static_cast<std::uint16_t>(seed),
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

TAV0LIN_EXPORT(tav0lin_farewell) const char* tav0lin_farewell() {
    return farewellForPrinting().data();
}

TAV0LIN_EXPORT(tav0lin_farewell_size) std::uint32_t tav0lin_farewell_size() {
    return farewellForPrinting().size();
}

// A music machine at the given output rate, not yet playing; null when memory runs out.
TAV0LIN_EXPORT(tav0lin_music_create) WebMusic* tav0lin_music_create(std::uint32_t sampleRateHz) {
    return new (std::nothrow) WebMusic(sampleRateHz);
}

TAV0LIN_EXPORT(tav0lin_music_destroy) void tav0lin_music_destroy(WebMusic* music) {
    delete music;
}

// startMusic with the intro's tune; 1 when the player accepted it.
TAV0LIN_EXPORT(tav0lin_music_start) int tav0lin_music_start(WebMusic* music) {
    return music->machine.startMusic(storedTune()) ? 1 : 0;
}

TAV0LIN_EXPORT(tav0lin_music_stop) void tav0lin_music_stop(WebMusic* music) {
    music->machine.stopMusic();
}

TAV0LIN_EXPORT(tav0lin_music_max_frames) std::uint32_t tav0lin_music_max_frames() {
    return kMaxRenderFrames;
}

// The next `frames` (at most tav0lin_music_max_frames()) of 16-bit stereo, left and right
// interleaved, valid until the next call; null when asked for more.
TAV0LIN_EXPORT(tav0lin_music_render)
const std::int16_t* tav0lin_music_render(WebMusic* music, std::uint32_t frames) {
    if (frames > kMaxRenderFrames) {
        return nullptr;
    }
    const std::span<std::int16_t> stereo(music->block.data(), frames * kOutputChannels);
    music->machine.render(stereo);
    return music->block.data();
}
