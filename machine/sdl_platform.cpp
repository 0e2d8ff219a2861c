/*
 * Runs the intro's screen, keyboard, sound and console output on SDL. A frame is copied into frame
 * memory, coloured through the palette, and then scaled by SDL's renderer from a texture or by the
 * scaler into the window's surface; whether renderer_ is null decides which. The constructor makes
 * the hidden window and picks that path, setGraphicsMode shows it, and setTextMode takes it down.
 * pumpEvents is the one place SDL's events are read: key polls and waits go through it, and it
 * feeds the keyboard state, repaints the window, notes a close request and, when muted, moves the
 * music clock.
 */
#include "machine/sdl_platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include "frame/scaler.h"
#include "machine/console.h"
#include "machine/gpu_check.h"
#include "machine/sdl_keys.h"
#include "machine/window_icon.h"

namespace tav0lin {

namespace {

using Clock = std::chrono::steady_clock;

// On a CRT the 200 lines filled a 4:3 screen, so the picture is as tall as 240 square pixels.
constexpr int kPictureShapeWidth = kScreenWidth;
constexpr int kPictureShapeHeight = 240;

// How long a newly shown window waits to learn the size of its window manager's frame.
constexpr auto kWindowFrameWait = std::chrono::milliseconds(50);
constexpr Uint32 kWindowFramePollMilliseconds = 2;

// A signal interrupts no SDL wait, so waits for a keystroke are cut into slices this long.
constexpr int kStopCheckMilliseconds = 20;

// SDL's drivers that show nothing on any screen; SDL 2.26 falls back to "offscreen" when no
// display answers. Only a user's SDL_VIDEODRIVER may choose them.
constexpr std::string_view kHeadlessDrivers[] = {"offscreen", "dummy", "evdev"};

bool isHeadless(std::string_view driver) {
    return std::find(std::begin(kHeadlessDrivers), std::end(kHeadlessDrivers), driver) !=
           std::end(kHeadlessDrivers);
}

// A variable that is set but empty counts as not set.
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

// SDL_GetError holds the latest failure's text, so call this straight after the SDL call that
// failed, before another can replace it.
[[noreturn]] void failDisplay() {
    throw DisplayUnavailable(SDL_GetError());
}

// glGetString(GL_RENDERER), without OpenGL's headers.
constexpr unsigned kGlRendererName = 0x1F01;
using GlGetString = const unsigned char* (*)(unsigned);

// The OpenGL renderer string of the context SDL's renderer made current, or empty.
std::string glRendererName() {
    // The lookup needs a current OpenGL context, so this comes after SDL_CreateRenderer has made
    // an OpenGL renderer.
    const auto getString = reinterpret_cast<GlGetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString == nullptr ? nullptr : getString(kGlRendererName);
    return name == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(name));
}

bool isOpenGlRenderer(std::string_view name) {
    return name.starts_with("opengl");
}

// The rows of the surface that the area covers, as the scaler's target.
TrueColourTarget surfaceArea(SDL_Surface* surface, const SDL_Rect& area) {
    // SDL gives the pitch in bytes, while the scaler's target counts 32-bit pixels.
    const std::ptrdiff_t pitch = surface->pitch / static_cast<int>(sizeof(std::uint32_t));
    auto* first = static_cast<std::uint32_t*>(surface->pixels) + pitch * area.y + area.x;
    // The last row counts for the area's width and not a whole pitch, so the span cannot run past
    // the surface. In a 1000x600 window with a pitch of 1000, the 800x600 picture starts at pixel
    // 100 and spans 1000 * 599 + 800 = 599800, ending at 599900 of 600000.
    const auto size = static_cast<std::size_t>(pitch * (area.h - 1) + area.w);
    return {std::span(first, size), area.w, area.h, pitch};
}

}  // namespace

SDL_Rect fitPicture(int windowWidth, int windowHeight) {
    int width = windowWidth;
    int height = windowHeight;
    // Cross-multiplying compares the two shapes without fractions. A 1000x600 window gives 240000
    // > 192000, so it is too wide: the height stays 600, the width becomes 600 * 320 / 240 = 800,
    // and bars of 100 pixels are left on each side.
    if (windowWidth * kPictureShapeHeight > windowHeight * kPictureShapeWidth) {
        width = windowHeight * kPictureShapeWidth / kPictureShapeHeight;
    } else {
        height = windowWidth * kPictureShapeHeight / kPictureShapeWidth;
    }
    return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

WindowSize chooseWindowSize(const SDL_Rect& usable, const WindowFrame& frame) {
    // The sizes are listed largest first, so the first that fits is the answer. With 1366x728
    // usable and a 30-pixel title bar, 960x720 needs 750 lines and fails, and 640x480 is taken.
    for (const WindowSize size : kWindowSizes) {
        if (size.width + frame.left + frame.right <= usable.w &&
            size.height + frame.top + frame.bottom <= usable.h) {
            return size;
        }
    }
    return std::end(kWindowSizes)[-1];
}

SDL_Point centreWindow(WindowSize size, const SDL_Rect& usable, const WindowFrame& frame) {
    const int outerWidth = size.width + frame.left + frame.right;
    const int outerHeight = size.height + frame.top + frame.bottom;
    // The point is the corner of the window's contents, inside the frame, hence the added left and
    // top. For 1280x960 under a 30-pixel title bar in a usable 1920x1040 at the origin, it is
    // (320, 25 + 30 = 55). The max keeps an oversized window from starting above or left of the
    // area.
    return {usable.x + std::max(0, (usable.w - outerWidth) / 2) + frame.left,
            usable.y + std::max(0, (usable.h - outerHeight) / 2) + frame.top};
}

SdlPlatform::Video::Video() {
    // Must come before SDL_Init, which would otherwise install SDL's own handlers for SIGINT and
    // SIGTERM; shutdownRequested reads those signals from StopSignals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    // A driver the user names is taken as it is: the headless ones are allowed, and a failure is
    // final, with no other driver tried.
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
        // Narrows the next SDL_Init to this one driver, so that SDL does not go on to a headless
        // one by itself.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, name);
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            return;
        }
        // Each driver's failure is kept, joined by semicolons, so the exception can tell why none
        // of them worked.
        reasons += reasons.empty() ? "" : "; ";
        reasons += SDL_GetError();
    }
    throw DisplayUnavailable(reasons.empty() ? "SDL has no video driver for a display" : reasons);
}

// video_ is declared before the window, renderer and texture, so it is destroyed after them and
// SDL is still running when they are released.
SdlPlatform::Video::~Video() {
    SDL_Quit();
}

// video_ is already built when this body runs, so SDL can be asked about displays. A throw from
// here on still releases the members made so far.
SdlPlatform::SdlPlatform(const Options& options)
    : muted_(options.mute), sizeChosen_(!options.window) {
    // Asks for nearest-pixel scaling, which keeps the picture's pixels sharp. A texture takes the
    // setting when it is created, so this precedes choosePresentation.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_Rect usable{};
    SDL_Rect whole{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || SDL_GetDisplayBounds(0, &whole) != 0) {
        failDisplay();
    }
    // An explicit size is held against the whole display and not the usable area, so a window that
    // reaches under a panel or taskbar is still allowed.
    if (options.window && (options.window->width > whole.w || options.window->height > whole.h)) {
        throw WindowTooLarge("--window " + std::to_string(options.window->width) + "x" +
                             std::to_string(options.window->height) + " is larger than the " +
                             std::to_string(whole.w) + "x" + std::to_string(whole.h) + " display");
    }
    // The frame is not known before the window is shown; fitShownWindow corrects for it.
    const WindowSize size = options.window.value_or(chooseWindowSize(usable, WindowFrame{}));
    const SDL_Point position = centreWindow(size, usable, WindowFrame{});
    window_.reset(SDL_CreateWindow("tav0lin", position.x, position.y, size.width, size.height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                       (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0)));
    if (!window_) {
        failDisplay();
    }
    setWindowIcon();
    choosePresentation();
    SDL_ShowCursor(SDL_DISABLE);
    if (!muted_) {
        audio_.open(music_);
    }
}

// Members go in reverse order of declaration, so music_ would be destroyed before audio_ while the
// device's callback could still be rendering from it.
SdlPlatform::~SdlPlatform() {
    audio_.close();
}

// Tries the paths in order: a renderer, the window surface, then whatever renderer SDL has. The
// text in why gathers the reasons for passing over the earlier ones and ends up in presentation_,
// which runningStats reports.
void SdlPlatform::choosePresentation() {
    // Otherwise SDL would keep the window's pixels for its software renderer and for the window
    // surface in an OpenGL texture of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* requested = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    std::string why = "no accelerated renderer";
    // A renderer named by the user is accepted even if it draws on the CPU; if it cannot be
    // created, the window surface is tried next.
    if (requested != nullptr && *requested != '\0') {
        if (useRenderer(RendererUse::any, 0, "chosen by SDL_RENDER_DRIVER", why)) {
            return;
        }
    } else if (const std::optional<bool> offered = xServerOffersGpuRendering(window_.get());
               offered.has_value() && !*offered) {
        // Asking the X server first keeps OpenGL unloaded where it could only run on the CPU.
        why = "the X server offers no GPU rendering: no DRI2, DRI3 or NV-GLX";
    } else if (useRenderer(RendererUse::onGpuOnly, 0, "on the GPU", why)) {
        return;
    }
    if (useWindowSurface(why)) {
        return;
    }
    // Some video drivers keep no pixels of their own for a window: any renderer serves.
    if (!useRenderer(RendererUse::any, 0, "the window has no surface: " + why, why)) {
        failDisplay();
    }
}

// On false, renderer_ is null again, which both the next attempt and showPicture rely on. A
// renderer that is accepted but cannot make its texture throws instead of returning false.
bool SdlPlatform::useRenderer(RendererUse use, Uint32 flags, const std::string& note,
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
        if (use == RendererUse::onGpuOnly && isSoftwareRasteriser(glName)) {
            whyNot = "OpenGL here is a software rasteriser, " + glName;
            // The renderer has to go before the window surface is used: SDL does not support both
            // on one window, and showPicture would take the renderer path while it exists.
            renderer_.reset();
            return false;
        }
        detail += glName.empty() ? "" : ", " + glName;
    } else if (use == RendererUse::onGpuOnly && (info.flags & SDL_RENDERER_ACCELERATED) == 0) {
        // whyNot is left as it was, so the caller's "no accelerated renderer" stands as the
        // reason.
        renderer_.reset();
        return false;
    }
    // The texture has the frame's own 320x200 size; stretching it to the 4:3 area is left to
    // SDL_RenderCopy.
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight));
    if (!texture_) {
        failDisplay();
    }
    presentation_ = "SDL renderer \"" + name + "\" (" + detail + ")";
    return true;
}

bool SdlPlatform::useWindowSurface(std::string& why) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr) {
        why += std::string("; no window surface: ") + SDL_GetError();
        return false;
    }
    // The scaler writes 32-bit pixels, so a surface of 16-bit pixels, at 2 bytes each, cannot be
    // its target.
    if (surface->format->BytesPerPixel != sizeof(std::uint32_t)) {
        // A display of fewer colours: SDL's software renderer converts for it.
        const std::string note =
            "a display of " + std::to_string(surface->format->BitsPerPixel) + "-bit pixels; " + why;
        if (!useRenderer(RendererUse::any, SDL_RENDERER_SOFTWARE, note, why)) {
            failDisplay();
        }
        return true;
    }
    presentation_ = "window surface (" + why + ")";
    return true;
}

void SdlPlatform::setGraphicsMode() {
    // Clears to index 0 and fills the texture while the window is still hidden, so its first
    // showing is a plain picture and not leftover memory.
    frameMemory_.fill(0);
    uploadPicture();
    SDL_ShowWindow(window_.get());
    // Set before fitShownWindow, which pumps events: an expose event arriving there repaints
    // through showPicture, which draws nothing while this is false.
    windowShown_ = true;
    fitShownWindow();
    showPicture();
}

void SdlPlatform::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue) {
    palette_[index] = trueColour(red, green, blue);
    // Makes showOnSurface convert the palette again and redraw the whole surface. The renderer
    // path needs no flag, because uploadPicture reads palette_ for each frame; on both paths the
    // new colour appears with the next picture drawn.
    surfaceStale_ = true;
}

void SdlPlatform::presentFrame(const Plane& frame) {
    const Clock::time_point handedOver = Clock::now();
    // Making time runs from the later of the last showing and the end of the last wait, so idle
    // time is left out. Shown at 100 ms, waited until 114 ms and handed over at 116 ms counts as 2
    // ms. The first frame has no earlier showing to count from.
    if (stats_.framesShown > 0) {
        stats_.making.add(handedOver - std::max(lastShown_, readyToMake_));
    }
    // Keeps a copy of the whole frame, so the surface path can redraw it on an expose or resize
    // without the caller's plane.
    frameMemory_ = frame;
    uploadPicture();
    showPicture();
    lastShown_ = Clock::now();
    stats_.presenting.add(lastShown_ - handedOver);
    if (stats_.framesShown++ == 0) {
        firstShown_ = lastShown_;
    }
}

// The order matters: destroying a renderer also frees its textures, and the renderer draws into
// the window, so each goes before what it depends on. With windowShown_ false, showPicture returns
// early for events that still arrive.
void SdlPlatform::setTextMode() {
    windowShown_ = false;
    texture_.reset();
    renderer_.reset();
    window_.reset();
}

void SdlPlatform::startMusic(std::span<const std::uint8_t> module) {
    if (!music_.startMusic(module)) {
        std::fputs(
            "tav0lin: warning: the music player rejected the module; the intro runs "
            "without music\n",
            stderr);
    }
    // The device has been paused until now, so the stream's first frame is the music's first,
    // as in a capture of it.
    audio_.start();
    // The zero of the muted music clock; until it is set, keepMutedTime does nothing.
    musicStarted_ = Clock::now();
}

void SdlPlatform::stopMusic() {
    music_.stopMusic();
}

std::uint8_t SdlPlatform::latestScanCode() {
    pumpEvents();
    return keyboard_.latestScanCode();
}

std::optional<Keystroke> SdlPlatform::takeKeystroke() {
    while (true) {
        pumpEvents();
        // The queue is looked at before the shutdown, so a key already typed is still delivered
        // when a close request arrives with it.
        if (const std::optional<Keystroke> keystroke = keyboard_.takeKeystroke()) {
            return keystroke;
        }
        if (shutdownRequested()) {
            return std::nullopt;
        }
        // Given no event to fill, SDL leaves the one that ended the wait in its queue, where the
        // next pumpEvents finds it.
        SDL_WaitEventTimeout(nullptr, kStopCheckMilliseconds);
    }
}

bool SdlPlatform::shutdownRequested() {
    // Neither function here nor the event loop clears closeRequested_, so a close request stays in
    // force for later calls.
    return closeRequested_ || StopSignals::received() != 0;
}

std::optional<std::string> SdlPlatform::print(std::string_view text) {
    // Past stdio's buffer, so that every failure of the write itself comes back.
    std::fflush(stdout);
    if (const int error = writeAll(STDOUT_FILENO, text)) {
        return std::strerror(error);
    }
    return std::nullopt;
}

// Works on a copy, so it can be asked at any point of the run; before the first frame the two
// display durations keep their defaults.
RunningStats SdlPlatform::runningStats() const {
    RunningStats stats = stats_;
    stats.presentation = presentation_;
    if (stats.framesShown > 0) {
        stats.firstFrameAfter = firstShown_ - opened_;
        stats.showing = lastShown_ - firstShown_;
    }
    stats.audio = audio_.renderTimes();
    stats.audioFramesPerCallback = kAudioBufferFrames;
    return stats;
}

void SdlPlatform::keepMutedTime() {
    if (!muted_ || musicStarted_ == Clock::time_point{}) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - musicStarted_);
    // The total due is worked out from the music's start each time, and the part already rendered
    // is subtracted, so rounding never adds up however unevenly this is called. At a rate of
    // 48000, for example, 1500 microseconds make 72 frames due; if 50 were done, 22 follow.
    const auto due = static_cast<std::uint64_t>(elapsed.count()) * kOutputRateHz / 1'000'000;
    if (due > mutedFrames_) {
        music_.advanceSilently(due - mutedFrames_);
        mutedFrames_ = due;
    }
}

void SdlPlatform::pumpEvents() {
    // Runs before the events, so polling for a key also keeps muted music up to date.
    keepMutedTime();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        handleEvent(event);
    }
}

void SdlPlatform::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closeRequested_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                closeRequested_ = true;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // Keeps the last frame up while nothing new is drawn, as at the final keystroke.
                surfaceStale_ = true;
                showPicture();
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: handleKey(event.key); break;
        default: break;
    }
}

void SdlPlatform::handleKey(const SDL_KeyboardEvent& key) {
    const bool pressed = key.type == SDL_KEYDOWN;
    const SDL_Scancode scancode = key.keysym.scancode;
    // The fullscreen keys belong to the desktop, as Alt+Enter did to a DOS box: the intro
    // never sees them.
    if (scancode == SDL_SCANCODE_F11) {
        // Ignoring repeats makes a held F11 switch once; its repeats and its release are still
        // kept from the intro.
        if (pressed && key.repeat == 0) {
            toggleFullscreen();
        }
        return;
    }
    if (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) {
        if (pressed && (key.keysym.mod & KMOD_ALT) != 0) {
            if (key.repeat == 0) {
                toggleFullscreen();
            }
            // Remembers that this Enter's press was withheld. Its release is then withheld too,
            // even if Alt was let go first, so the keyboard state never sees a release without a
            // press.
            swallowEnterRelease_ = true;
            return;
        }
        if (!pressed && swallowEnterRelease_) {
            swallowEnterRelease_ = false;
            return;
        }
    }
    const std::optional<SetOneKey> pcKey = setOneKey(scancode);
    // Keys with no set-1 counterpart are dropped.
    if (!pcKey) {
        return;
    }
    // A press carries both a scan code and a BIOS keystroke, and a release just the scan code. The
    // desktop's key repeats are passed on as further presses.
    if (pressed) {
        keyboard_.keyPressed(
            pcKey->code, biosKeystroke(pcKey->code, pcKey->extended, keyModifiers(key.keysym.mod)));
    } else {
        keyboard_.keyReleased(pcKey->code);
    }
}

// A time already past still pumps the events once before returning. A shutdown ends the wait
// without touching readyToMake_.
void SdlPlatform::waitUntil(Clock::time_point until) {
    while (!shutdownRequested()) {
        pumpEvents();
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            readyToMake_ = now;
            return;
        }
        // The conversion rounds down, so the event wait cannot be asked to outlast the deadline.
        // With 7.6 ms left it waits up to 7 ms, and the remainder is slept exactly; a wait of 0 ms
        // would return at once and spin the loop.
        const auto wholeMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (wholeMilliseconds > 0) {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(wholeMilliseconds));
        } else {
            std::this_thread::sleep_until(until);
        }
    }
}

void SdlPlatform::uploadPicture() {
    // The surface path has no texture; showOnSurface does its colouring when it draws.
    if (!texture_) {
        return;
    }
    void* pixels = nullptr;
    int pitchBytes = 0;
    if (SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitchBytes) != 0) {
        return;
    }
    // A locked texture's rows may be longer than 320 pixels, so the scaler is told the real step
    // from row to row.
    const std::ptrdiff_t pitch = pitchBytes / static_cast<int>(sizeof(std::uint32_t));
    const auto size = static_cast<std::size_t>(pitch * (kScreenHeight - 1) + kScreenWidth);
    scaleToTrueColour(
        frameMemory_, palette_,
        {std::span(static_cast<std::uint32_t*>(pixels), size), kScreenWidth, kScreenHeight, pitch});
    SDL_UnlockTexture(texture_.get());
}

void SdlPlatform::showPicture() {
    if (!windowShown_) {
        return;
    }
    if (!renderer_) {
        showOnSurface();
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    const SDL_Rect area = fitPicture(width, height);
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    // SDL does not promise what the back buffer holds after a present, so the black bars are drawn
    // again each time.
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &area);
    SDL_RenderPresent(renderer_.get());
}

void SdlPlatform::showOnSurface() {
    // A resize replaces the surface; fetching it each frame costs nothing otherwise.
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr || surface->format->BytesPerPixel != sizeof(std::uint32_t)) {
        return;
    }
    // A new surface has unknown contents and perhaps another pixel format, so it gets fresh
    // colours and bars, as a stale one does.
    const bool wholeWindow = surfaceStale_ || surface != lastSurface_;
    if (wholeWindow) {
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const std::uint32_t colour = palette_[i];
            // Splits the colour into its bytes for the surface's own order: 0xFF8000 is passed as
            // red 255, green 128, blue 0.
            surfaceColours_[i] = SDL_MapRGB(surface->format, (colour >> 16) & 0xFF,
                                            (colour >> 8) & 0xFF, colour & 0xFF);
        }
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    }
    const SDL_Rect area = fitPicture(surface->w, surface->h);
    // A tiny window can round the picture away: 1x1 gives a height of 1 * 240 / 320 = 0, and there
    // is nothing to scale.
    if (area.w > 0 && area.h > 0) {
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            // Leaves surfaceStale_ and lastSurface_ as they were, so a full redraw that was due is
            // tried again next time.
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
    // Cleared after the drawing, once the colours, bars and picture are all up to date.
    surfaceStale_ = false;
    lastSurface_ = surface;
}

void SdlPlatform::setWindowIcon() {
    // SDL copies the pixels; the surface only lends them.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(kWindowIcon.data()), kIconTileSide, kIconTileSide, 32,
        static_cast<int>(kIconTileSide * sizeof(std::uint32_t)), SDL_PIXELFORMAT_ARGB8888);
    // A missing icon is not worth failing for; the window then keeps its default one.
    if (icon != nullptr) {
        SDL_SetWindowIcon(window_.get(), icon);
        SDL_FreeSurface(icon);
    }
}

void SdlPlatform::fitShownWindow() {
    if ((SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0) {
        return;
    }
    // The window manager announces its frame as it takes the window on; with no frame at all
    // this gives up after a moment and fits the bare window.
    WindowFrame frame;
    const Clock::time_point giveUpAt = Clock::now() + kWindowFrameWait;
    while (true) {
        // The frame's size arrives as window events, so the loop has to keep reading them while it
        // waits.
        pumpEvents();
        if (SDL_GetWindowBordersSize(window_.get(), &frame.top, &frame.left, &frame.bottom,
                                     &frame.right) != 0) {
            return;
        }
        if (frame.top + frame.left + frame.bottom + frame.right > 0 || Clock::now() >= giveUpAt) {
            break;
        }
        SDL_Delay(kWindowFramePollMilliseconds);
    }
    SDL_Rect usable{};
    // Asks about the display the window actually landed on, which may not be the first one that
    // the constructor measured.
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_.get()), &usable) != 0) {
        return;
    }
    WindowSize size;
    SDL_GetWindowSize(window_.get(), &size.width, &size.height);
    // A size given with --window is kept and just centred again. A chosen one may shrink: with
    // 1024x740 usable the constructor takes 960x720, but a 30-pixel title bar makes that 750
    // lines, so it becomes 640x480.
    if (sizeChosen_) {
        size = chooseWindowSize(usable, frame);
        SDL_SetWindowSize(window_.get(), size.width, size.height);
    }
    const SDL_Point position = centreWindow(size, usable, frame);
    SDL_SetWindowPosition(window_.get(), position.x, position.y);
}

void SdlPlatform::toggleFullscreen() {
    if (!window_) {
        return;
    }
    const bool fullscreen = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
    // Desktop fullscreen keeps the display's own mode. The size change comes back as a window
    // event, and handleEvent redraws the picture to fit.
    SDL_SetWindowFullscreen(window_.get(), fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace tav0lin
