#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "console/stop_signals.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"

namespace tav0lin {

// The keyboard and the ways out on SDL: key events for the keyboard controller and the BIOS
// queue, the window's close button, and the stop signals (which the program installs first
// thing, before anything slow, so that none is missed while the window opens).
class SdlInput {
  public:
    // What an event asks of the display.
    enum class DisplayAction { kNone, kToggleFullscreen };

    // Takes one event. The fullscreen keys belong to the desktop, as Alt+Enter did to a DOS box:
    // the keyboard never sees them, and they come back as the action.
    DisplayAction handleEvent(const SDL_Event& event);

    std::uint8_t latestScanCode() const { return keyboard_.latestScanCode(); }
    std::optional<Keystroke> takeKeystroke() { return keyboard_.takeKeystroke(); }
    // The window was closed, or SIGINT, SIGTERM or SIGHUP arrived.
    bool shutdownRequested() const;
    // Keys pressed (not repeated, and not the fullscreen keys) and mouse buttons pressed so far.
    std::uint64_t presses() const { return presses_; }

  private:
    DisplayAction handleKey(const SDL_KeyboardEvent& key);

    KeyboardState keyboard_;
    bool closeRequested_ = false;
    std::uint64_t presses_ = 0;
    // The Enter of an Alt+Enter is pressed for the desktop, so its release is too.
    bool swallowEnterRelease_ = false;
};

}  // namespace tav0lin
