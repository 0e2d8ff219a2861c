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

#include "machine/console.h"
#include "machine/sdl_keys.h"

namespace tav0lin {

namespace {

using Clock = FramePacer::Clock;

// On a CRT the 200 lines filled a 4:3 screen, so the picture is as tall as 240 square pixels.
constexpr int kPictureShapeWidth = kScreenWidth;
constexpr int kPictureShapeHeight = 240;

// A signal interrupts no SDL wait, so waits for a keystroke are cut into slices this long.
constexpr int kStopCheckMilliseconds = 20;

// SDL's drivers that show nothing on any screen; SDL 2.26 falls back to "offscreen" when no
// display answers. Only a user's SDL_VIDEODRIVER may choose them.
constexpr std::string_view kHeadlessDrivers[] = {"offscreen", "dummy", "evdev"};

volatile std::sig_atomic_t stopSignalled = 0;

void onStopSignal(int) {
    stopSignalled = 1;
}

bool isHeadless(std::string_view driver) {
    return std::find(std::begin(kHeadlessDrivers), std::end(kHeadlessDrivers), driver) !=
           std::end(kHeadlessDrivers);
}

[[noreturn]] void failDisplay() {
    throw DisplayUnavailable(SDL_GetError());
}

}  // namespace

SDL_Rect fitPicture(int windowWidth, int windowHeight) {
    int width = windowWidth;
    int height = windowHeight;
    if (windowWidth * kPictureShapeHeight > windowHeight * kPictureShapeWidth) {
        width = windowHeight * kPictureShapeWidth / kPictureShapeHeight;
    } else {
        height = windowWidth * kPictureShapeHeight / kPictureShapeWidth;
    }
    return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

SdlPlatform::StopSignals::StopSignals() {
    stopSignalled = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A signal ignored by whoever started the intro (nohup, a background job) stays ignored.
    for (const auto& [number, previous] :
         {std::pair{SIGINT, &previousInterrupt_}, std::pair{SIGTERM, &previousTerminate_}}) {
        sigaction(number, nullptr, previous);
        if (previous->sa_handler != SIG_IGN) {
            sigaction(number, &action, nullptr);
        }
    }
}

SdlPlatform::StopSignals::~StopSignals() {
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    sigaction(SIGINT, &previousInterrupt_, nullptr);
}

bool SdlPlatform::StopSignals::received() {
    return stopSignalled != 0;
}

SdlPlatform::Video::Video() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
        if (isHeadless(name)) {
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

SdlPlatform::Video::~Video() {
    SDL_Quit();
}

SdlPlatform::SdlPlatform() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    window_.reset(SDL_CreateWindow("tav0lin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   kDefaultWindowWidth, kDefaultWindowHeight,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (!window_) {
        failDisplay();
    }
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) {
        failDisplay();
    }
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight));
    if (!texture_) {
        failDisplay();
    }
    SDL_ShowCursor(SDL_DISABLE);
    music_.emplace();
}

SdlPlatform::~SdlPlatform() = default;

void SdlPlatform::setGraphicsMode() {
    frameMemory_.fill(0);
    uploadPicture();
    SDL_ShowWindow(window_.get());
    windowShown_ = true;
    showPicture();
}

void SdlPlatform::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue) {
    palette_[index] = trueColour(red, green, blue);
}

void SdlPlatform::presentFrame(const Plane& frame) {
    waitUntil(pacer_.dueAt());
    const Clock::time_point shownAt = Clock::now();
    frameMemory_ = frame;
    uploadPicture();
    showPicture();
    pacer_.frameShown(shownAt);
}

void SdlPlatform::setTextMode() {
    windowShown_ = false;
    texture_.reset();
    renderer_.reset();
    window_.reset();
}

void SdlPlatform::startMusic() {
    music_->startMusic();
}

void SdlPlatform::stopMusic() {
    music_->stopMusic();
}

std::uint8_t SdlPlatform::latestScanCode() {
    pumpEvents();
    return keyboard_.latestScanCode();
}

std::optional<Keystroke> SdlPlatform::takeKeystroke() {
    while (true) {
        pumpEvents();
        if (const std::optional<Keystroke> keystroke = keyboard_.takeKeystroke()) {
            return keystroke;
        }
        if (shutdownRequested()) {
            return std::nullopt;
        }
        SDL_WaitEventTimeout(nullptr, kStopCheckMilliseconds);
    }
}

bool SdlPlatform::shutdownRequested() {
    return closeRequested_ || StopSignals::received();
}

std::optional<std::string> SdlPlatform::print(std::string_view text) {
    // Past stdio's buffer, so that every failure of the write itself comes back.
    std::fflush(stdout);
    if (const int error = writeAll(STDOUT_FILENO, text)) {
        return std::strerror(error);
    }
    return std::nullopt;
}

void SdlPlatform::pumpEvents() {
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
            swallowEnterRelease_ = true;
            return;
        }
        if (!pressed && swallowEnterRelease_) {
            swallowEnterRelease_ = false;
            return;
        }
    }
    const std::optional<SetOneKey> pcKey = setOneKey(scancode);
    if (!pcKey) {
        return;
    }
    if (pressed) {
        keyboard_.keyPressed(
            pcKey->code, biosKeystroke(pcKey->code, pcKey->extended, keyModifiers(key.keysym.mod)));
    } else {
        keyboard_.keyReleased(pcKey->code);
    }
}

void SdlPlatform::waitUntil(Clock::time_point until) {
    while (!shutdownRequested()) {
        pumpEvents();
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            return;
        }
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
    convertToTrueColour(frameMemory_, palette_, pixels_);
    SDL_UpdateTexture(texture_.get(), nullptr, pixels_.data(),
                      static_cast<int>(kScreenWidth * sizeof(std::uint32_t)));
}

void SdlPlatform::showPicture() {
    if (!windowShown_) {
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    const SDL_Rect area = fitPicture(width, height);
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &area);
    SDL_RenderPresent(renderer_.get());
}

void SdlPlatform::toggleFullscreen() {
    if (!window_) {
        return;
    }
    const bool fullscreen = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_.get(), fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace tav0lin
