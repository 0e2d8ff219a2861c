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

#include "frame/true_colour.h"
#include "machine/audio_output.h"
#include "machine/frame_pacer.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"

namespace tav0lin {

inline constexpr int kDefaultWindowWidth = 1280;
inline constexpr int kDefaultWindowHeight = 960;

// No window could be opened; what() is SDL's reason.
class DisplayUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the picture goes in a window of this many pixels: as large as fits, centred, in the
// 4:3 shape it had on a CRT, with the rest of the window left black.
SDL_Rect fitPicture(int windowWidth, int windowHeight);

// The intro's machine on SDL: a window for the display, its key events for the keyboard
// controller and the BIOS queue, standard output for the console.
class SdlPlatform final : public Platform {
  public:
    // Opens the window (hidden until graphics mode) and the audio; throws DisplayUnavailable.
    SdlPlatform();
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
    bool closeRequested_ = false;
    bool swallowEnterRelease_ = false;
};

}  // namespace tav0lin
