/*
 * Joins the display, the input and the sound into one platform. SDL's events are taken only while
 * a call here pumps them, as the key reads and the waits do; the pump carries fullscreen requests
 * from the input to the display. presentFrame and waitUntil share the time stamps behind the
 * running statistics. setTextMode decides whether the window stays for the farewell text, and
 * print acts on that decision, so it has to come afterwards.
 */
#include "desktop/sdl_platform.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "console/console.h"
#include "desktop/sdl_display.h"
#include "desktop/sdl_input.h"
#include "desktop/sdl_sound.h"

namespace tav0lin {

namespace {

// A signal interrupts no SDL wait, so waits for a keystroke are cut into slices this long.
constexpr int kStopCheckMilliseconds = 20;

}  // namespace

namespace {

// Without a farewell screen no font is needed and none is loaded; with one, a font that fails to
// load ends construction with an exception.
std::optional<ConsoleFont> farewellFont(const PlatformRequest& request) {
    if (!request.farewellScreen) {
        return std::nullopt;
    }
    std::string error;
    std::optional<ConsoleFont> font = loadConsoleFont(kConsoleFontPath, error);
    if (!font) {
        throw ConsoleFontUnavailable(error);
    }
    return font;
}

}  // namespace

SdlPlatform::SdlPlatform(const PlatformRequest& request)
    : farewellFont_(farewellFont(request)),
      input_(std::make_unique<SdlInput>()),
      display_(std::make_unique<SdlDisplay>(request)),
      sound_(std::make_unique<SdlSound>(request.mute, request.volumePercent)) {}

SdlPlatform::~SdlPlatform() = default;

void SdlPlatform::setGraphicsMode() {
    display_->setGraphicsMode();
}

void SdlPlatform::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue) {
    display_->setPaletteEntry(index, red, green, blue);
}

void SdlPlatform::presentFrame(const Plane& frame) {
    const Clock::time_point handedOver = Clock::now();
    // Making starts at the later of the last frame's showing and the end of the wait: shown at 100
    // ms, waited until 114, handed over at 117 counts 3 ms, not 17. The first frame has no start
    // to measure from.
    if (stats_.framesShown > 0) {
        stats_.making.add(handedOver - std::max(lastShown_, readyToMake_));
    }
    display_->show(frame);
    lastShown_ = Clock::now();
    stats_.presenting.add(lastShown_ - handedOver);
    if (stats_.framesShown++ == 0) {
        firstShown_ = lastShown_;
    }
}

void SdlPlatform::setTextMode() {
    // A closed window or a stop signal asked for the end, not for the farewell screen.
    textScreenShown_ = farewellFont_.has_value() && !shutdownRequested();
    textScreen_ = clearedTextScreen();
    display_->setTextMode(textScreenShown_);
}

void SdlPlatform::startMusic(std::span<const std::uint8_t> module) {
    sound_->startMusic(module);
}

void SdlPlatform::stopMusic() {
    sound_->stopMusic();
}

std::uint8_t SdlPlatform::latestScanCode() {
    pumpEvents();
    return input_->latestScanCode();
}

std::optional<Keystroke> SdlPlatform::takeKeystroke() {
    while (true) {
        pumpEvents();
        // Looked for before the shutdown check, so a keystroke already queued is still delivered.
        if (const std::optional<Keystroke> keystroke = input_->takeKeystroke()) {
            return keystroke;
        }
        if (shutdownRequested()) {
            return std::nullopt;
        }
        // With a null event SDL leaves what ended the wait in its queue, for pumpEvents to take.
        SDL_WaitEventTimeout(nullptr, kStopCheckMilliseconds);
    }
}

bool SdlPlatform::shutdownRequested() {
    return input_->shutdownRequested();
}

std::optional<std::string> SdlPlatform::print(std::string_view text) {
    // Past stdio's buffer, so that every failure of the write itself comes back.
    std::fflush(stdout);
    // Reported only after the window is dismissed, so a failed write does not keep the text from
    // the window.
    const int error = writeAll(STDOUT_FILENO, text);
    if (textScreenShown_) {
        printToTextScreen(textScreen_, text);
        display_->showTextScreen(textScreen_, *farewellFont_);
        waitForDismissal();
    }
    if (error != 0) {
        return std::strerror(error);
    }
    return std::nullopt;
}

void SdlPlatform::waitForDismissal() {
    // Only a new press: not the key that ended the intro, nor its repeats while still held.
    pumpEvents();
    const std::uint64_t pressesBefore = input_->presses();
    // Fullscreen keys are not counted, so they leave the text up; a mouse button dismisses it.
    while (input_->presses() == pressesBefore && !shutdownRequested()) {
        SDL_WaitEventTimeout(nullptr, kStopCheckMilliseconds);
        pumpEvents();
    }
}

void SdlPlatform::setWindowIcon(const WindowIcon& icon) {
    display_->setWindowIcon(icon);
}

void SdlPlatform::waitUntil(Clock::time_point until) {
    while (!shutdownRequested()) {
        pumpEvents();
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            readyToMake_ = now;
            return;
        }
        // Rounded down: with 3.7 ms left, SDL waits up to 3 ms, an event may end that sooner, and
        // the loop measures again. Below 1 ms the count is 0, with which SDL would return at once
        // and the loop would spin, so the thread sleeps instead.
        const auto wholeMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (wholeMilliseconds > 0) {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(wholeMilliseconds));
        } else {
            std::this_thread::sleep_until(until);
        }
    }
}

RunningStats SdlPlatform::runningStats() const {
    RunningStats stats = stats_;
    stats.presentation = display_->presentation();
    // The stamps mean something only once a frame was shown; after exactly one, showing is zero.
    if (stats.framesShown > 0) {
        stats.firstFrameAfter = firstShown_ - opened_;
        stats.showing = lastShown_ - firstShown_;
    }
    stats.audio = sound_->renderTimes();
    stats.audioFramesPerCallback = kAudioBufferFrames;
    return stats;
}

const MusicMachine& SdlPlatform::music() const {
    return sound_->machine();
}

void SdlPlatform::pumpEvents() {
    sound_->keepMutedTime();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        // The input gets window events as well, since it watches for the close button.
        if (event.type == SDL_WINDOWEVENT) {
            display_->handleWindowEvent(event.window);
        }
        if (input_->handleEvent(event) == SdlInput::DisplayAction::kToggleFullscreen) {
            display_->toggleFullscreen();
        }
    }
}

}  // namespace tav0lin
