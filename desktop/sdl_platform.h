#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/platform_request.h"
#include "desktop/running_stats.h"
#include "machine/platform.h"
#include "machine/text_screen.h"

namespace tav0lin {

class MusicMachine;
class SdlDisplay;
class SdlInput;
class SdlSound;

// The intro's machine on SDL, in three parts: the display (the window and what it shows), the
// input (keys, the close button and the stop signals) and the sound (the music machine and its
// audio device); standard output is the console. It passes the events between them and times
// the frames.
class SdlPlatform final : public Platform {
  public:
    // Reads the console font for the farewell screen when it is asked for, then opens the
    // window (hidden until graphics mode) and the audio as asked; throws
    // ConsoleFontUnavailable, WindowTooLarge or DisplayUnavailable.
    explicit SdlPlatform(const PlatformRequest& request = {});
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

    // With the farewell screen, the text is shown in the window as well, which then stays up
    // until a key or a mouse button is pressed or a shutdown is requested.
    std::optional<std::string> print(std::string_view text) override;

    // The window's icon, for the desktop's task bar and window list.
    void setWindowIcon(const WindowIcon& icon);

    // Keeps the window's events flowing until the time comes; returns early when a shutdown is
    // requested. Muted, it moves the music clock on meanwhile.
    void waitUntil(std::chrono::steady_clock::time_point until);

    // What the intro has spent so far, and how its frames reach the screen. The frames late are
    // the driver's to count.
    RunningStats runningStats() const;
    const MusicMachine& music() const;

  private:
    using Clock = std::chrono::steady_clock;

    void pumpEvents();
    void waitForDismissal();

    // First, so that the time to the first frame includes opening SDL and the window.
    Clock::time_point opened_ = Clock::now();
    // Empty without the farewell screen.
    std::optional<ConsoleFont> farewellFont_;
    TextScreen textScreen_ = clearedTextScreen();
    bool textScreenShown_ = false;
    // The input first, so that the stop signals are caught from the start; the sound last, so
    // that it is closed before SDL.
    std::unique_ptr<SdlInput> input_;
    std::unique_ptr<SdlDisplay> display_;
    std::unique_ptr<SdlSound> sound_;
    RunningStats stats_;
    Clock::time_point firstShown_{};
    Clock::time_point lastShown_{};
    // The end of the last wait for a frame's time, or of the last frame shown if later.
    Clock::time_point readyToMake_{};
};

}  // namespace tav0lin
