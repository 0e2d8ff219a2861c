#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/platform_request.h"
#include "desktop/window_layout.h"
#include "frame/true_colour.h"
#include "machine/text_screen.h"
#include "planes/planes.h"

namespace tav0lin {

// SDL's video, on the first driver that reaches a real display; throws DisplayUnavailable.
// SDL_Quit at the end.
class SdlVideo {
  public:
    SdlVideo();
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
};

// The VGA card on SDL: the window, its place on the screen, the palette and the frames shown in
// it, and the switch between window and full screen.
//
// Frames reach the window by one of two paths. Where SDL's accelerated renderer runs on a GPU,
// the frame goes through the palette into a texture that the GPU scales for nothing. Where it
// would run on the CPU (a software rasteriser such as llvmpipe, which costs tens of percent of
// a core and tens of megabytes at window sizes), or no accelerated renderer exists, the frame
// goes through the palette and the scaler in one pass straight into the window's surface, and
// OpenGL is never loaded. SDL_RENDER_DRIVER, when set, always takes the renderer path.
class SdlDisplay {
  public:
    // Opens the window, hidden until graphics mode, as the request asks; throws WindowTooLarge
    // or DisplayUnavailable.
    explicit SdlDisplay(const PlatformRequest& request);
    ~SdlDisplay();
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    // Shows the window, fitted to the screen with its frame, in black.
    void setGraphicsMode();
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue);
    void show(const Plane& frame);
    // Closes the window, or with keepWindow, shows text mode's cleared screen in it.
    void setTextMode(bool keepWindow);
    // In text mode in the window, shows the screen's characters.
    void showTextScreen(const TextScreen& screen, const ConsoleFont& font);

    // Draws the last frame again where the window was uncovered or resized.
    void handleWindowEvent(const SDL_WindowEvent& event);
    void toggleFullscreen();
    // Nothing for an icon whose pixels do not fill its side.
    void setWindowIcon(const WindowIcon& icon);

    // How frames reach the screen, and why that way.
    const std::string& presentation() const { return presentation_; }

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

    enum class RendererUse { kOnGpuOnly, kAny };
    // Sets up the renderer path or the window surface path; throws DisplayUnavailable.
    void choosePresentation();
    // SDL's renderer and its texture, described with the note; with onGpuOnly, none that would
    // draw on the CPU, and whyNot says why.
    bool useRenderer(RendererUse use, Uint32 flags, const std::string& note, std::string& whyNot);
    // The window surface, or false with why extended by the reason it cannot be had.
    bool useWindowSurface(std::string& why);
    // Once shown, the window manager's frame is known: the window is sized and centred again
    // so that it and its frame fit the screen.
    void fitShownWindow();
    // Sizes (when the size was chosen) and centres the window for the frame known.
    void placeWindow();
    // Whether a window of that size fills its display, as in full screen.
    bool coversScreen(int width, int height) const;
    // Frame memory through the palette into the texture, as the DAC colours what it scans out.
    void uploadPicture();
    void showPicture();
    void showOnSurface();
    void showTextOnSurface();

    SdlVideo video_;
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
    bool windowShown_ = false;
    // Text mode in the window: its pixels, drawn again when the window is uncovered or resized.
    bool textShown_ = false;
    std::unique_ptr<TextScreenPixels> textPixels_;
    // Without a window size asked for, the size is chosen to fit the screen.
    bool sizeChosen_ = true;
    // The window manager's frame, as far as it has told it.
    WindowFrame frame_;
    // Left full screen; the window is centred again once it no longer has the screen's size.
    bool recentrePending_ = false;
};

}  // namespace tav0lin
