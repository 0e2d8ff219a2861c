#pragma once

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "frame/true_colour.h"
#include "machine/audio_output.h"
#include "machine/music_machine.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"
#include "machine/running_stats.h"
#include "machine/stop_signals.h"

namespace tav0lin {

// The first window's size, without --window: the largest of these that fits the screen, each
// a whole number of the picture's 320x240 shape.
inline constexpr WindowSize kWindowSizes[] = {{1280, 960}, {960, 720}, {640, 480}, {320, 240}};

// No window could be opened; what() is SDL's reason.
class DisplayUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The window asked for is larger than the display; what() says so, for a usage error.
class WindowTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the window manager adds around a window, in pixels.
struct WindowFrame {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// The largest of kWindowSizes whose window with its frame fits the usable area, or the smallest.
WindowSize chooseWindowSize(const SDL_Rect& usable, const WindowFrame& frame);

// Where a window of this size goes so that it and its frame are centred in the usable area;
// when they do not fit, the frame's top left stays inside it.
SDL_Point centreWindow(WindowSize size, const SDL_Rect& usable, const WindowFrame& frame);

// Where the picture goes in a window of this many pixels: as large as fits, centred, in the
// 4:3 shape it had on a CRT, with the rest of the window left black.
SDL_Rect fitPicture(int windowWidth, int windowHeight);

// The intro's machine on SDL: a window for the display, its key events for the keyboard
// controller and the BIOS queue, standard output for the console.
//
// Frames reach the window by one of two paths. Where SDL's accelerated renderer runs on a GPU,
// the frame goes through the palette into a texture that the GPU scales for nothing. Where it
// would run on the CPU (a software rasteriser such as llvmpipe, which costs tens of percent of
// a core and tens of megabytes at window sizes), or no accelerated renderer exists, the frame
// goes through the palette and the scaler in one pass straight into the window's surface, and
// OpenGL is never loaded. SDL_RENDER_DRIVER, when set, always takes the renderer path.
class SdlPlatform final : public Platform {
  public:
    // Opens the window (hidden until graphics mode) and the audio as the options ask; throws
    // WindowTooLarge or DisplayUnavailable.
    explicit SdlPlatform(const Options& options = {});
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    void setGraphicsMode() override;
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override;
    void presentFrame(const Plane& frame) override;
    void setTextMode() override;

    void startMusic(std::span<const std::uint8_t> module) override;
    void stopMusic() override;

    std::uint8_t latestScanCode() override;
    std::optional<Keystroke> takeKeystroke() override;
    bool shutdownRequested() override;

    std::optional<std::string> print(std::string_view text) override;

    // Keeps the window's events flowing until the time comes; returns early when a shutdown is
    // requested. Muted, it moves the music clock on meanwhile.
    void waitUntil(std::chrono::steady_clock::time_point until);

    // What the intro has spent so far, and how its frames reach the screen. The frames late are
    // the driver's to count.
    RunningStats runningStats() const;
    const MusicMachine& music() const { return music_; }

  private:
    using Clock = std::chrono::steady_clock;

    static TrueColourPalette blackPalette() {
        TrueColourPalette black;
        black.fill(trueColour(0, 0, 0));
        return black;
    }

    template <auto destroy>
    struct Destroy {
        template <typename T>
        void operator()(T* resource) const {
            destroy(resource);
        }
    };
    using WindowHandle = std::unique_ptr<SDL_Window, Destroy<SDL_DestroyWindow>>;
    using RendererHandle = std::unique_ptr<SDL_Renderer, Destroy<SDL_DestroyRenderer>>;
    using TextureHandle = std::unique_ptr<SDL_Texture, Destroy<SDL_DestroyTexture>>;

    // SDL's video, on the first driver that reaches a real display.
    class Video {
      public:
        Video();
        ~Video();
        Video(const Video&) = delete;
        Video& operator=(const Video&) = delete;
    };

    void pumpEvents();
    // Muted: moves the music clock on to now.
    void keepMutedTime();
    void handleEvent(const SDL_Event& event);
    void handleKey(const SDL_KeyboardEvent& key);
    enum class RendererUse { onGpuOnly, any };
    // Sets up the renderer path or the window surface path; throws DisplayUnavailable.
    void choosePresentation();
    // SDL's renderer and its texture, described with the note; with onGpuOnly, none that would
    // draw on the CPU, and whyNot says why.
    bool useRenderer(RendererUse use, Uint32 flags, const std::string& note, std::string& whyNot);
    // The window surface, or false with why extended by the reason it cannot be had.
    bool useWindowSurface(std::string& why);
    // Frame memory through the palette into the texture, as the DAC colours what it scans out.
    void uploadPicture();
    void showPicture();
    void showOnSurface();
    void toggleFullscreen();
    // Once shown, the window manager's frame is known: the window is sized and centred again
    // so that it and its frame fit the screen.
    void fitShownWindow();
    void setWindowIcon();

    // First, so that the time to the first frame includes opening SDL and the window.
    Clock::time_point opened_ = Clock::now();
    // SIGINT, SIGTERM and SIGHUP (a closed terminal) ask for the orderly shutdown.
    StopSignals stopSignals_;
    Video video_;
    WindowHandle window_;
    RendererHandle renderer_;
    TextureHandle texture_;
    // Mode 0x13 starts with frame memory cleared and every palette entry black.
    Plane frameMemory_{};
    TrueColourPalette palette_ = blackPalette();
    // The window surface path: the palette in the surface's pixel format, and whether the whole
    // surface must be drawn afresh (new surface, new palette, exposed window).
    TrueColourPalette surfaceColours_{};
    bool surfaceStale_ = true;
    SDL_Surface* lastSurface_ = nullptr;
    std::string presentation_;
    RunningStats stats_;
    Clock::time_point firstShown_{};
    Clock::time_point lastShown_{};
    // The end of the last wait for a frame's time, or of the last frame shown if later.
    Clock::time_point readyToMake_{};
    // Muted, no device is opened and the music clock follows the wall clock from the music's
    // start instead, so the music runs as it would be heard.
    bool muted_ = false;
    Clock::time_point musicStarted_{};
    std::uint64_t mutedFrames_ = 0;
    // The device's callback renders from music_; the destructor closes the device first.
    AudioDevice audio_;
    MusicMachine music_{audio_};
    KeyboardState keyboard_;
    bool windowShown_ = false;
    // Without --window the size is chosen to fit the screen.
    bool sizeChosen_ = true;
    bool closeRequested_ = false;
    bool swallowEnterRelease_ = false;
};

}  // namespace tav0lin
