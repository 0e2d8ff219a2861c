#include "desktop/sdl_display.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/gpu_check.h"
#include "desktop/window_frame.h"
#include "desktop/window_layout.h"
#include "frame/scaler.h"

namespace tav0lin {

namespace {

using Clock = std::chrono::steady_clock;

// How long a newly shown window waits to learn the size of its window manager's frame.
constexpr auto kWindowFrameWait = std::chrono::milliseconds(50);
constexpr Uint32 kWindowFramePollMilliseconds = 2;

// SDL's drivers that show nothing on any screen; SDL 2.26 falls back to "offscreen" when no
// display answers. Only a user's SDL_VIDEODRIVER may choose them.
constexpr std::string_view kHeadlessDrivers[] = {"offscreen", "dummy", "evdev"};

bool isHeadless(std::string_view driver) {
    return std::find(std::begin(kHeadlessDrivers), std::end(kHeadlessDrivers), driver) !=
           std::end(kHeadlessDrivers);
}

bool environmentNames(const char* variable) {
    const char* value = SDL_getenv(variable);
    return value != nullptr && *value != '\0';
}

// Wayland's client library complains on standard error when it finds no runtime folder, so its
// driver is tried only where the environment names a Wayland display.
bool worthTrying(std::string_view driver) {
    if (driver == "wayland") {
        return environmentNames("WAYLAND_DISPLAY") || environmentNames("WAYLAND_SOCKET");
    }
    return !isHeadless(driver);
}

[[noreturn]] void failDisplay() {
    throw DisplayUnavailable(SDL_GetError());
}

// glGetString(GL_RENDERER), without OpenGL's headers.
constexpr unsigned kGlRendererName = 0x1F01;
using GlGetString = const unsigned char* (*)(unsigned);

// The OpenGL renderer string of the context SDL's renderer made current, or empty.
std::string glRendererName() {
    const auto getString = reinterpret_cast<GlGetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString == nullptr ? nullptr : getString(kGlRendererName);
    return name == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(name));
}

bool isOpenGlRenderer(std::string_view name) {
    return name.starts_with("opengl");
}

PixelRect pixelRect(const SDL_Rect& rect) {
    return {rect.x, rect.y, rect.w, rect.h};
}

std::string sizeText(WindowSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

SDL_Rect sdlRect(const PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// The rows of the surface that the area covers, as the scaler's target.
TrueColourTarget surfaceArea(SDL_Surface* surface, const SDL_Rect& area) {
    const std::ptrdiff_t pitch = surface->pitch / static_cast<int>(sizeof(std::uint32_t));
    auto* first = static_cast<std::uint32_t*>(surface->pixels) + pitch * area.y + area.x;
    const auto size = static_cast<std::size_t>(pitch * (area.h - 1) + area.w);
    return {std::span(first, size), area.w, area.h, pitch};
}

}  // namespace

SdlVideo::SdlVideo() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL_Init connects to the session bus, and with none named libdbus forks dbus-launch to
    // start one, which start-up waits for. A bus started so has no screensaver or input method
    // listening, so nothing is lost: SDL still suspends X11's own screensaver.
    if (!environmentNames("DBUS_SESSION_BUS_ADDRESS")) {
        SDL_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    if (requested != nullptr && *requested != '\0') {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            failDisplay();
        }
        return;
    }
    std::string reasons;
    for (int driver = 0; driver < SDL_GetNumVideoDrivers(); ++driver) {
        const char* name = SDL_GetVideoDriver(driver);
        if (!worthTrying(name)) {
            continue;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, name);
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            return;
        }
        reasons += reasons.empty() ? "" : "; ";
        reasons += SDL_GetError();
    }
    throw DisplayUnavailable(reasons.empty() ? "SDL has no video driver for a display" : reasons);
}

SdlVideo::~SdlVideo() {
    SDL_Quit();
}

SdlDisplay::SdlDisplay(const PlatformRequest& request) : sizeChosen_(!request.window) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_Rect usableBounds{};
    if (SDL_GetDisplayUsableBounds(0, &usableBounds) != 0) {
        failDisplay();
    }
    const PixelRect usable = pixelRect(usableBounds);
    WindowSize size = request.window.value_or(chooseWindowSize(usable, WindowFrame{}));
    PixelPoint position = centreWindow(size, usable, WindowFrame{});
    window_.reset(SDL_CreateWindow("tav0lin", position.x, position.y, size.width, size.height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                       (request.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0)));
    if (!window_) {
        failDisplay();
    }
    // Where the window manager tells its frame in advance, the window is sized and placed for
    // it before it is shown; elsewhere fitShownWindow corrects for the frame once it is known.
    frame_ = requestWindowFrame(window_.get(), kWindowFrameWait).value_or(WindowFrame{});
    if (request.window && !windowFits(*request.window, usable, frame_)) {
        const WindowSize room{usable.width - frame_.left - frame_.right,
                              usable.height - frame_.top - frame_.bottom};
        throw WindowTooLarge("--window " + sizeText(*request.window) +
                             " does not fit the screen with its frame: at most " + sizeText(room) +
                             " does (" + sizeText(chooseWindowSize(usable, frame_)) +
                             " in the picture's shape)");
    }
    if (!request.window) {
        size = chooseWindowSize(usable, frame_);
        SDL_SetWindowSize(window_.get(), size.width, size.height);
    }
    // SDL learns the frame only once the window is shown, and until then places the window's
    // frame, not the window, where it is told.
    position = centreWindow(size, usable, frame_);
    SDL_SetWindowPosition(window_.get(), position.x - frame_.left, position.y - frame_.top);
    choosePresentation();
    SDL_ShowCursor(SDL_DISABLE);
}

SdlDisplay::~SdlDisplay() = default;

void SdlDisplay::choosePresentation() {
    // Otherwise SDL would keep the window's pixels for its software renderer and for the window
    // surface in an OpenGL texture of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* requested = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    std::string why = "no accelerated renderer";
    if (requested != nullptr && *requested != '\0') {
        if (useRenderer(RendererUse::kAny, 0, "chosen by SDL_RENDER_DRIVER", why)) {
            return;
        }
    } else if (const std::optional<bool> offered = xServerOffersGpuRendering(window_.get());
               offered.has_value() && !*offered) {
        // Asking the X server first keeps OpenGL unloaded where it could only run on the CPU.
        why = "the X server offers no GPU rendering: no DRI2, DRI3 or NV-GLX";
    } else if (useRenderer(RendererUse::kOnGpuOnly, 0, "on the GPU", why)) {
        return;
    }
    if (useWindowSurface(why)) {
        return;
    }
    // Some video drivers keep no pixels of their own for a window: any renderer serves.
    if (!useRenderer(RendererUse::kAny, 0, "the window has no surface: " + why, why)) {
        failDisplay();
    }
}

bool SdlDisplay::useRenderer(RendererUse use, Uint32 flags, const std::string& note,
                             std::string& whyNot) {
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, flags));
    if (!renderer_) {
        whyNot = std::string("no renderer: ") + SDL_GetError();
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_.get(), &info);
    const std::string name = info.name;
    std::string detail = note;
    if (isOpenGlRenderer(name)) {
        const std::string glName = glRendererName();
        if (use == RendererUse::kOnGpuOnly && isSoftwareRasteriser(glName)) {
            whyNot = "OpenGL here is a software rasteriser, " + glName;
            renderer_.reset();
            return false;
        }
        detail += glName.empty() ? "" : ", " + glName;
    } else if (use == RendererUse::kOnGpuOnly && (info.flags & SDL_RENDERER_ACCELERATED) == 0) {
        renderer_.reset();
        return false;
    }
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight));
    if (!texture_) {
        failDisplay();
    }
    presentation_ = "SDL renderer \"" + name + "\" (" + detail + ")";
    return true;
}

bool SdlDisplay::useWindowSurface(std::string& why) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr) {
        why += std::string("; no window surface: ") + SDL_GetError();
        return false;
    }
    if (surface->format->BytesPerPixel != sizeof(std::uint32_t)) {
        // A display of fewer colours: SDL's software renderer converts for it.
        const std::string note =
            "a display of " + std::to_string(surface->format->BitsPerPixel) + "-bit pixels; " + why;
        if (!useRenderer(RendererUse::kAny, SDL_RENDERER_SOFTWARE, note, why)) {
            failDisplay();
        }
        return true;
    }
    presentation_ = "window surface (" + why + ")";
    return true;
}

void SdlDisplay::setWindowIcon(const WindowIcon& icon) {
    if (icon.side <= 0 || icon.pixels.size() != static_cast<std::size_t>(icon.side * icon.side)) {
        return;
    }
    // SDL copies the pixels; the surface only lends them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(icon.pixels.data()), icon.side, icon.side, 32,
        static_cast<int>(static_cast<std::size_t>(icon.side) * sizeof(std::uint32_t)),
        SDL_PIXELFORMAT_ARGB8888);
    if (surface != nullptr) {
        SDL_SetWindowIcon(window_.get(), surface);
        SDL_FreeSurface(surface);
    }
}

void SdlDisplay::setGraphicsMode() {
    frameMemory_.fill(0);
    uploadPicture();
    SDL_ShowWindow(window_.get());
    windowShown_ = true;
    fitShownWindow();
    showPicture();
}

void SdlDisplay::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                 std::uint8_t blue) {
    palette_[index] = trueColour(red, green, blue);
    surfaceStale_ = true;
}

void SdlDisplay::show(const Plane& frame) {
    frameMemory_ = frame;
    uploadPicture();
    showPicture();
}

void SdlDisplay::setTextMode(bool keepWindow) {
    if (!keepWindow) {
        windowShown_ = false;
        texture_.reset();
        renderer_.reset();
        window_.reset();
        return;
    }
    // Once, at the intro's end: the screen's buffer and the renderer's texture for it.
    textPixels_ = std::make_unique<TextScreenPixels>();
    textPixels_->fill(kTextBlack);
    if (renderer_) {
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, kTextScreenWidth,
                                         kTextScreenHeight));
    }
    textShown_ = true;
    surfaceStale_ = true;
    showPicture();
}

void SdlDisplay::showTextScreen(const TextScreen& screen, const ConsoleFont& font) {
    if (!textShown_) {
        return;
    }
    renderTextScreen(screen, font, *textPixels_);
    surfaceStale_ = true;
    showPicture();
}

void SdlDisplay::handleWindowEvent(const SDL_WindowEvent& event) {
    // SDL reports a size change as soon as it has asked to leave full screen, while the window
    // still covers the screen; placed then, it would go to the screen's corner once the window
    // manager, on a busy machine later, gives it its own size back.
    if (recentrePending_ && event.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) == 0 &&
        !coversScreen(event.data1, event.data2)) {
        recentrePending_ = false;
        placeWindow();
    }
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // Keeps the last frame up while nothing new is drawn, as at the final keystroke.
        surfaceStale_ = true;
        showPicture();
    }
}

void SdlDisplay::toggleFullscreen() {
    if (!window_) {
        return;
    }
    const bool fullscreen = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_.get(), fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Back from full screen, SDL and the window manager put the window back between them, not
    // always where it was; once it has its own size again it goes back to its centred place.
    recentrePending_ = fullscreen;
}

void SdlDisplay::fitShownWindow() {
    if ((SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0) {
        return;
    }
    // A frame told in advance has sized and placed the window already; waiting to see it again
    // would only hold back the first picture.
    if (frame_.top + frame_.left + frame_.bottom + frame_.right > 0) {
        return;
    }
    // The window manager announces its frame as it takes the window on (SDL reads it from the
    // events); with no frame at all this gives up after a moment and fits the bare window, or
    // keeps the frame told in advance. The events stay queued for the input to take.
    WindowFrame shown;
    const Clock::time_point giveUpAt = Clock::now() + kWindowFrameWait;
    while (true) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(window_.get(), &shown.top, &shown.left, &shown.bottom,
                                     &shown.right) != 0) {
            return;
        }
        if (shown.top + shown.left + shown.bottom + shown.right > 0) {
            frame_ = shown;
            break;
        }
        if (Clock::now() >= giveUpAt) {
            break;
        }
        SDL_Delay(kWindowFramePollMilliseconds);
    }
    placeWindow();
}

bool SdlDisplay::coversScreen(int width, int height) const {
    SDL_Rect bounds{};
    return SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_.get()), &bounds) == 0 &&
           width == bounds.w && height == bounds.h;
}

void SdlDisplay::placeWindow() {
    SDL_Rect usableBounds{};
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_.get()), &usableBounds) != 0) {
        return;
    }
    const PixelRect usable = pixelRect(usableBounds);
    WindowSize size;
    SDL_GetWindowSize(window_.get(), &size.width, &size.height);
    if (sizeChosen_) {
        size = chooseWindowSize(usable, frame_);
        SDL_SetWindowSize(window_.get(), size.width, size.height);
    }
    const PixelPoint position = centreWindow(size, usable, frame_);
    SDL_SetWindowPosition(window_.get(), position.x, position.y);
}

void SdlDisplay::uploadPicture() {
    if (!texture_ || textShown_) {
        return;
    }
    void* pixels = nullptr;
    int pitchBytes = 0;
    if (SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitchBytes) != 0) {
        return;
    }
    const std::ptrdiff_t pitch = pitchBytes / static_cast<int>(sizeof(std::uint32_t));
    const auto size = static_cast<std::size_t>(pitch * (kScreenHeight - 1) + kScreenWidth);
    scaleToTrueColour(
        frameMemory_, palette_,
        {std::span(static_cast<std::uint32_t*>(pixels), size), kScreenWidth, kScreenHeight, pitch});
    SDL_UnlockTexture(texture_.get());
}

void SdlDisplay::showPicture() {
    if (!windowShown_) {
        return;
    }
    if (!renderer_) {
        if (textShown_) {
            showTextOnSurface();
        } else {
            showOnSurface();
        }
        return;
    }
    if (textShown_ && texture_) {
        SDL_UpdateTexture(texture_.get(), nullptr, textPixels_->data(),
                          kTextScreenWidth * static_cast<int>(sizeof(std::uint32_t)));
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    const SDL_Rect area = sdlRect(fitPicture(width, height));
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &area);
    SDL_RenderPresent(renderer_.get());
}

void SdlDisplay::showOnSurface() {
    // A resize replaces the surface; fetching it each frame costs nothing otherwise.
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr || surface->format->BytesPerPixel != sizeof(std::uint32_t)) {
        return;
    }
    const bool wholeWindow = surfaceStale_ || surface != lastSurface_;
    if (wholeWindow) {
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const std::uint32_t colour = palette_[i];
            surfaceColours_[i] = SDL_MapRGB(surface->format, (colour >> 16) & 0xFF,
                                            (colour >> 8) & 0xFF, colour & 0xFF);
        }
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    }
    const SDL_Rect area = sdlRect(fitPicture(surface->w, surface->h));
    if (area.w > 0 && area.h > 0) {
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            return;
        }
        scaleToTrueColour(frameMemory_, surfaceColours_, surfaceArea(surface, area));
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
    }
    // Only the picture changes from frame to frame; the black bars stay as they were drawn.
    if (wholeWindow) {
        SDL_UpdateWindowSurface(window_.get());
    } else {
        SDL_UpdateWindowSurfaceRects(window_.get(), &area, 1);
    }
    surfaceStale_ = false;
    lastSurface_ = surface;
}

void SdlDisplay::showTextOnSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr || surface->format->BytesPerPixel != sizeof(std::uint32_t)) {
        return;
    }
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        return;
    }
    const SDL_Rect area = sdlRect(fitPicture(surface->w, surface->h));
    if (area.w > 0 && area.h > 0) {
        const TrueColourTarget target = surfaceArea(surface, area);
        scaleTextScreen(*textPixels_, target);
        // The screen's two colours in the surface's own format, where it is not ARGB's.
        const Uint32 format = surface->format->format;
        if (format != SDL_PIXELFORMAT_ARGB8888 && format != SDL_PIXELFORMAT_RGB888) {
            const Uint32 grey = SDL_MapRGB(surface->format, 0xAA, 0xAA, 0xAA);
            const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
            for (int y = 0; y < target.height; ++y) {
                std::uint32_t* row = target.pixels.data() + y * target.pitch;
                std::transform(row, row + target.width, row, [&](std::uint32_t pixel) {
                    return pixel == kTextGrey ? grey : black;
                });
            }
        }
    }
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    SDL_UpdateWindowSurface(window_.get());
}

}  // namespace tav0lin
