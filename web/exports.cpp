// The web page's way into the core: plain C functions exported from the WebAssembly module. The
// intro runs here on the page's platform, driven by the same Intro as the native program; the
// page's script schedules it, draws what it presents and plays the music in an audio worklet,
// which runs a music machine of its own.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "driver/intro.h"
#include "driver/picture.h"
#include "frame/true_colour.h"
#include "machine/music_machine.h"
#include "machine/opl_chip.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"
#include "music/module_check.h"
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

using CanvasPixels = std::array<std::uint32_t, kPlaneBytes>;

// The page as the intro's machine. It is called back, never waits: what the page must do (draw,
// stop the worklet's music, show the farewell) is noted here for its script to read after each
// call.
class WebPlatform final : public Platform {
  public:
    // The canvas is black until the first picture, as index 0 is at start-up.
    void setGraphicsMode() override {}
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override {
        palette_[index] = canvasColour(red, green, blue);
    }
    void presentFrame(const Plane& frame) override {
        convertToTrueColour(frame, palette_, pixels_);
        newPicture_ = true;
    }
    void setTextMode() override { textMode_ = true; }

    // The worklet plays the stored tune from its own module instance; the page only needs to
    // know when to start and stop it.
    void startMusic(std::span<const std::uint8_t>) override { musicOn_ = true; }
    void stopMusic() override { musicStopped_ = true; }

    std::uint8_t latestScanCode() override { return keyboard_.latestScanCode(); }
    // A page cannot block: with nothing queued there is nothing to take.
    std::optional<Keystroke> takeKeystroke() override { return keyboard_.takeKeystroke(); }
    bool shutdownRequested() override { return false; }
    std::optional<std::string> print(std::string_view text) override {
        farewell_.assign(text);
        return std::nullopt;
    }

    KeyboardState& keyboard() { return keyboard_; }
    const CanvasPixels& pixels() const { return pixels_; }
    // Whether a frame was presented since the last call.
    bool takeNewPicture() { return std::exchange(newPicture_, false); }
    bool musicOn() const { return musicOn_; }
    bool musicStopped() const { return musicStopped_; }
    bool textMode() const { return textMode_; }
    std::string_view farewell() const { return farewell_; }

  private:
    TrueColourPalette palette_{};
    CanvasPixels pixels_{};
    KeyboardState keyboard_;
    std::string farewell_;
    bool newPicture_ = false;
    bool musicOn_ = false;
    bool musicStopped_ = false;
    bool textMode_ = false;
};

// A board for the page: the board file's bytes as the page fetched them, the tune file the
// board names (or why it could not be fetched), and what the core's parser made of them. The
// built-in one is made parsed.
struct WebBoard {
    // As fetched; over kMaxBoardFileBytes nothing is kept and reading says so.
    std::string text;
    std::size_t textSize = 0;
    std::vector<std::uint8_t> tuneFile;
    std::size_t tuneFileSize = 0;
    // The HTTP status the tune's fetch got instead of the file, 0 for no answer at all; none
    // while the tune is there (or not asked for).
    std::optional<std::uint32_t> tuneStatus;
    std::optional<std::string> tuneName;
    Board board;
    std::string error;
};

constexpr std::string_view kBoardFileLabel = "board.toml";

// The tune file as the parser's loader gives it: the bytes the page copied in, or why there are
// none, in the native programs' words where the web has the same fault.
TuneFile fetchedTune(const WebBoard& web, std::string_view name) {
    const std::string shown(name);
    if (web.tuneStatus) {
        const std::uint32_t status = *web.tuneStatus;
        return {{},
                status == 0 ? "cannot fetch " + shown + ": no answer from the server"
                            : "cannot fetch " + shown + " (HTTP " + std::to_string(status) + ")"};
    }
    if (web.tuneFileSize > kMaxTuneFileBytes) {
        return {{}, tooLargeMessage(shown, kMaxTuneFileBytes, kTuneFileKind)};
    }
    return {web.tuneFile, {}};
}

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

// A running picture with the display's palette and the pixels a canvas shows, for frames
// captured without the intro's pacing.
struct WebPicture {
    Picture picture;
    TrueColourPalette palette{};
    CanvasPixels pixels{};
};

// The audio worklet's music: single-threaded, so nothing runs between interrupts.
struct WebMusic {
    explicit WebMusic(std::uint32_t sampleRateHz) : machine(mask, sampleRateHz) {}
    NoInterruptMask mask;
    MusicMachine machine;
    // The tune the page copied in for startMusic.
    std::vector<std::uint8_t> tune;
    std::array<std::int16_t, kMaxRenderFrames * kOutputChannels> block{};
};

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

TAV0LIN_EXPORT(tav0lin_output_rate_hz) std::uint32_t tav0lin_output_rate_hz() {
    return kOutputRateHz;
}

TAV0LIN_EXPORT(tav0lin_output_channels) std::uint32_t tav0lin_output_channels() {
    return kOutputChannels;
}

// The board built in (data/board.toml and its tune, checked by the build), parsed; null when
// memory runs out (or the board is bad, which the build's own check rules out).
TAV0LIN_EXPORT(tav0lin_board_builtin) WebBoard* tav0lin_board_builtin() {
    auto* web = new (std::nothrow) WebBoard;
    if (web == nullptr) {
        return nullptr;
    }
    BoardOrError parsed = parseBuiltinBoard();
    if (!parsed.board) {
        delete web;
        return nullptr;
    }
    web->board = std::move(*parsed.board);
    return web;
}

// A board file of `textSize` bytes as the page fetched it, not yet read: the page copies the
// text into tav0lin_board_text, asks for the tune's name, hands in the tune, then reads it.
// Null when memory runs out.
TAV0LIN_EXPORT(tav0lin_board_open) WebBoard* tav0lin_board_open(std::uint32_t textSize) {
    auto* web = new (std::nothrow) WebBoard;
    if (web == nullptr) {
        return nullptr;
    }
    web->textSize = textSize;
    if (textSize <= kMaxBoardFileBytes) {
        web->text.resize(textSize);
    }
    return web;
}

TAV0LIN_EXPORT(tav0lin_board_destroy) void tav0lin_board_destroy(WebBoard* web) {
    delete web;
}

// Where the page copies the board file's text; null when it is too large to be read.
TAV0LIN_EXPORT(tav0lin_board_text) char* tav0lin_board_text(WebBoard* web) {
    return web->textSize <= kMaxBoardFileBytes ? web->text.data() : nullptr;
}

// The file the board's tune key names, for the page to fetch beside the board file: its length,
// or -1 when there is none to fetch (no tune key, or a fault the parser finds before it).
TAV0LIN_EXPORT(tav0lin_board_tune_name_size)
std::int32_t tav0lin_board_tune_name_size(WebBoard* web) {
    if (!web->tuneName && web->textSize <= kMaxBoardFileBytes) {
        // The parser asks for the tune only once every other key is good; the name is all that
        // is wanted here, so the answer is a refusal.
        static_cast<void>(parseBoard(web->text, kBoardFileLabel, [web](std::string_view name) {
            web->tuneName.emplace(name);
            return TuneFile{{}, "not fetched yet"};
        }));
    }
    return web->tuneName ? static_cast<std::int32_t>(web->tuneName->size()) : -1;
}

TAV0LIN_EXPORT(tav0lin_board_tune_name) const char* tav0lin_board_tune_name(WebBoard* web) {
    return web->tuneName ? web->tuneName->data() : nullptr;
}

// Where the page copies the tune file of `size` bytes; null when it is too large to be read
// (reading then says so).
TAV0LIN_EXPORT(tav0lin_board_tune_file)
std::uint8_t* tav0lin_board_tune_file(WebBoard* web, std::uint32_t size) {
    web->tuneFileSize = size;
    web->tuneStatus.reset();
    if (size > kMaxTuneFileBytes) {
        web->tuneFile.clear();
        return nullptr;
    }
    web->tuneFile.resize(size);
    return web->tuneFile.data();
}

// The tune could not be fetched: the HTTP status answered instead, 0 when nothing answered.
TAV0LIN_EXPORT(tav0lin_board_tune_unfetched)
void tav0lin_board_tune_unfetched(WebBoard* web, std::uint32_t httpStatus) {
    web->tuneStatus = httpStatus;
}

// Reads and checks the board file with its tune, as the native programs read a board file: 1
// for a good board, 0 for a bad one, whose one line tav0lin_board_error then gives.
TAV0LIN_EXPORT(tav0lin_board_read) int tav0lin_board_read(WebBoard* web) {
    if (web->textSize > kMaxBoardFileBytes) {
        web->error = tooLargeMessage(kBoardFileLabel, kMaxBoardFileBytes, kBoardFileKind);
        return 0;
    }
    BoardOrError parsed = parseBoard(web->text, kBoardFileLabel, [web](std::string_view name) {
        return fetchedTune(*web, name);
    });
    if (!parsed.board) {
        web->error = std::move(parsed.error);
        return 0;
    }
    web->board = std::move(*parsed.board);
    return 1;
}

TAV0LIN_EXPORT(tav0lin_board_error) const char* tav0lin_board_error(WebBoard* web) {
    return web->error.data();
}

TAV0LIN_EXPORT(tav0lin_board_error_size) std::uint32_t tav0lin_board_error_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->error.size());
}

TAV0LIN_EXPORT(tav0lin_board_farewell) const char* tav0lin_board_farewell(WebBoard* web) {
    return web->board.farewell.data();
}

TAV0LIN_EXPORT(tav0lin_board_farewell_size)
std::uint32_t tav0lin_board_farewell_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.farewell.size());
}

// The board's web address as the farewell prints it, for the page to link.
TAV0LIN_EXPORT(tav0lin_board_web_address) const char* tav0lin_board_web_address(WebBoard* web) {
    return web->board.webAddress.data();
}

TAV0LIN_EXPORT(tav0lin_board_web_address_size)
std::uint32_t tav0lin_board_web_address_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.webAddress.size());
}

// The board's tune as the player takes it, checked: for the worklet's own module instance.
TAV0LIN_EXPORT(tav0lin_board_tune) const std::uint8_t* tav0lin_board_tune(WebBoard* web) {
    return web->board.tune.data();
}

TAV0LIN_EXPORT(tav0lin_board_tune_size) std::uint32_t tav0lin_board_tune_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.tune.size());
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

// A music machine at the given output rate, not yet playing; null when memory runs out.
TAV0LIN_EXPORT(tav0lin_music_create) WebMusic* tav0lin_music_create(std::uint32_t sampleRateHz) {
    return new (std::nothrow) WebMusic(sampleRateHz);
}

TAV0LIN_EXPORT(tav0lin_music_destroy) void tav0lin_music_destroy(WebMusic* music) {
    delete music;
}

// Where the page copies the `size` bytes of the tune to play (a board's tav0lin_board_tune);
// null when no module can be that large.
TAV0LIN_EXPORT(tav0lin_music_tune)
std::uint8_t* tav0lin_music_tune(WebMusic* music, std::uint32_t size) {
    if (size > kMaxModuleBytes) {
        return nullptr;
    }
    music->tune.resize(size);
    return music->tune.data();
}

// startMusic with the tune copied in; 1 when the player accepted it.
TAV0LIN_EXPORT(tav0lin_music_start) int tav0lin_music_start(WebMusic* music) {
    return music->machine.startMusic(music->tune) ? 1 : 0;
}

TAV0LIN_EXPORT(tav0lin_music_stop) void tav0lin_music_stop(WebMusic* music) {
    music->machine.stopMusic();
}

TAV0LIN_EXPORT(tav0lin_music_max_volume) std::uint32_t tav0lin_music_max_volume() {
    return kMaxVolumePercent;
}

// The level from the next frame rendered on, in percent of the default (0..the most); the
// default is the level of tav0lin-capture --wav.
TAV0LIN_EXPORT(tav0lin_music_set_volume)
void tav0lin_music_set_volume(WebMusic* music, std::uint32_t percent) {
    music->machine.setVolume(percent);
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
