// The intro on the page's platform, stepped by the page: created for a read board and a seed,
// started, advanced at every display refresh, given the keys, finished; after each call the page
// reads what its platform was asked to do.

#include <chrono>
#include <cstdint>
#include <new>

#include "driver/intro.h"
#include "driver/picture.h"
#include "machine/pc_keyboard.h"
#include "web/exports.h"
#include "web/web_board.h"
#include "web/web_platform.h"

namespace {

using namespace tav0lin;

// A seeded run of the board: the intro keeps its own copy, so the page may let the board go.
struct WebIntro {
    WebIntro(const Board& shown, std::uint16_t seed) : board(shown), intro(platform, board, seed) {}
    Board board;
    WebPlatform platform;
    Intro intro;
};

// performance.now(): milliseconds on a steady clock, as a double.
SteadyTime steadyTimeOf(double milliseconds) {
    const std::chrono::duration<double, std::milli> since(milliseconds);
    return SteadyTime{} + std::chrono::round<SteadyClock::duration>(since);
}

}  // namespace

// The core's constants, so the page's scripts define none of their own.
TAV0LIN_EXPORT(tav0lin_screen_width) std::uint32_t tav0lin_screen_width() {
    return kScreenWidth;
}

TAV0LIN_EXPORT(tav0lin_screen_height) std::uint32_t tav0lin_screen_height() {
    return kScreenHeight;
}

TAV0LIN_EXPORT(tav0lin_max_seed) std::uint32_t tav0lin_max_seed() {
    return kMaxSeed;
}

// A seed from the clock at `epochMilliseconds` (performance.timeOrigin + performance.now()), for a
// page that names none, by the rule the native programs follow.
TAV0LIN_EXPORT(tav0lin_clock_seed) std::uint32_t tav0lin_clock_seed(double epochMilliseconds) {
    const std::chrono::duration<double, std::milli> since(epochMilliseconds);
    return clockSeed(std::chrono::system_clock::time_point{} +
                     std::chrono::round<std::chrono::system_clock::duration>(since));
}

// The read board's intro with the given noise seed (0..kMaxSeed), all its buffers obtained, not
// yet started; null for any other seed.
TAV0LIN_EXPORT(tav0lin_intro_create)
WebIntro* tav0lin_intro_create(const WebBoard* board, std::uint32_t seed) {
    if (seed > kMaxSeed) {
        return nullptr;
    }
    return new (std::nothrow) WebIntro(board->board, static_cast<std::uint16_t>(seed));
}

TAV0LIN_EXPORT(tav0lin_intro_destroy) void tav0lin_intro_destroy(WebIntro* web) {
    delete web;
}

TAV0LIN_EXPORT(tav0lin_intro_start) void tav0lin_intro_start(WebIntro* web) {
    web->intro.start();
}

// Intro::advance at `nowMs` (performance.now()): 1 while the intro runs, 0 once it has ended.
TAV0LIN_EXPORT(tav0lin_intro_advance) int tav0lin_intro_advance(WebIntro* web, double nowMs) {
    return web->intro.advance(steadyTimeOf(nowMs)) ? 1 : 0;
}

// A key pressed (auto-repeats too) or released: its set-1 make code, whether an 0xE0 prefix
// comes first, and the shift and lock states the BIOS translates a press with.
TAV0LIN_EXPORT(tav0lin_intro_key)
void tav0lin_intro_key(WebIntro* web, std::uint32_t scanCode, int extended, int pressed, int shift,
                       int ctrl, int alt, int capsLock, int numLock) {
    const auto code = static_cast<std::uint8_t>(scanCode);
    KeyboardState& keyboard = web->platform.keyboard();
    if (pressed == 0) {
        keyboard.keyReleased(code);
        return;
    }
    const KeyModifiers modifiers{.shift = shift != 0,
                                 .ctrl = ctrl != 0,
                                 .alt = alt != 0,
                                 .capsLock = capsLock != 0,
                                 .numLock = numLock != 0};
    keyboard.keyPressed(code, biosKeystroke(code, extended != 0, modifiers));
}

// Intro::finish: the music stopped, one keystroke taken, text mode, the farewell kept.
TAV0LIN_EXPORT(tav0lin_intro_finish) void tav0lin_intro_finish(WebIntro* web) {
    // The page's print keeps the text; it cannot fail.
    static_cast<void>(web->intro.finish());
}

TAV0LIN_EXPORT(tav0lin_intro_frames_made) double tav0lin_intro_frames_made(WebIntro* web) {
    return static_cast<double>(web->intro.framesMade());
}

// 1 when a frame was presented since the last call; its pixels are then the canvas's.
TAV0LIN_EXPORT(tav0lin_intro_new_picture) int tav0lin_intro_new_picture(WebIntro* web) {
    return web->platform.takeNewPicture() ? 1 : 0;
}

// The last frame presented through the palette: 320x200 RGBA bytes for a canvas.
TAV0LIN_EXPORT(tav0lin_intro_pixels) const std::uint32_t* tav0lin_intro_pixels(WebIntro* web) {
    return web->platform.pixels().data();
}

// 1 once start-up has started the music, for the worklet to play.
TAV0LIN_EXPORT(tav0lin_intro_music_on) int tav0lin_intro_music_on(WebIntro* web) {
    return web->platform.musicOn() ? 1 : 0;
}

// 1 once shutdown has stopped the music, for the worklet to stop.
TAV0LIN_EXPORT(tav0lin_intro_music_stopped) int tav0lin_intro_music_stopped(WebIntro* web) {
    return web->platform.musicStopped() ? 1 : 0;
}

// 1 once shutdown has left graphics mode: the farewell replaces the picture.
TAV0LIN_EXPORT(tav0lin_intro_text_mode) int tav0lin_intro_text_mode(WebIntro* web) {
    return web->platform.textMode() ? 1 : 0;
}

// The bytes the intro printed: the farewell after finish, nothing before.
TAV0LIN_EXPORT(tav0lin_intro_printed) const char* tav0lin_intro_printed(WebIntro* web) {
    return web->platform.farewell().data();
}

TAV0LIN_EXPORT(tav0lin_intro_printed_size) std::uint32_t tav0lin_intro_printed_size(WebIntro* web) {
    return static_cast<std::uint32_t>(web->platform.farewell().size());
}
