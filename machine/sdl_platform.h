#pragma once

#include <SDL.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "frame/true_colour.h"
#include "machine/audio_output.h"
#include "machine/frame_pacer.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"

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

    void startMusic() override;
    void stopMusic() override;

    std::uint8_t latestScanCode() override;
    std::optional<Keystroke> takeKeystroke() override;
    bool shutdownRequested() override;

    std::optional<std::string> print(std::string_view text) override;

  private:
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

    // SIGINT and SIGTERM ask for the orderly shutdown; the previous handlers come back after.
    class StopSignals {
      public:
        StopSignals();
        ~StopSignals();
        StopSignals(const StopSignals&) = delete;
        StopSignals& operator=(const StopSignals&) = delete;
        static bool received();

      private:
        struct sigaction previousInterrupt_ {};
        struct sigaction previousTerminate_ {};
    };

    // SDL's video, on the first driver that reaches a real display.
    class Video {
      public:
        Video();
        ~Video();
        Video(const Video&) = delete;
        Video& operator=(const Video&) = delete;
    };

    void pumpEvents();
    void handleEvent(const SDL_Event& event);
    void handleKey(const SDL_KeyboardEvent& key);
    // Returns early when a shutdown is requested.
    void waitUntil(FramePacer::Clock::time_point until);
    // Frame memory through the palette into the texture, as the DAC colours what it scans out.
    void uploadPicture();
    void showPicture();
    void toggleFullscreen();
    // Once shown, the window manager's frame is known: the window is sized and centred again
    // so that it and its frame fit the screen.
    void fitShownWindow();
    void setWindowIcon();

    StopSignals stopSignals_;
    Video video_;
    WindowHandle window_;
    RendererHandle renderer_;
    TextureHandle texture_;
    // Mode 0x13 starts with frame memory cleared and every palette entry black.
    Plane frameMemory_{};
    TrueColourPalette palette_ = blackPalette();
    std::array<std::uint32_t, kPlaneBytes> pixels_{};
    std::optional<MusicPlayback> music_;
    KeyboardState keyboard_;
    FramePacer pacer_;
    bool windowShown_ = false;
    // Without --window the size is chosen to fit the screen.
    bool sizeChosen_ = true;
    bool closeRequested_ = false;
    bool swallowEnterRelease_ = false;
};

}  // namespace tav0lin
