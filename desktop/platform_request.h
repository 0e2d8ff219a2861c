#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "desktop/window_layout.h"
#include "machine/music_machine.h"

namespace tav0lin {

// A square icon of 0xAARRGGBB pixels, row-major; the platform copies them.
struct WindowIcon {
    std::span<const std::uint32_t> pixels;
    int side = 0;
};

// What the intro asks of the native platform as it opens; the defaults are a window sized to
// fit the screen, with sound.
struct PlatformRequest {
    bool fullscreen = false;
    // Without one the size is chosen to fit the screen.
    std::optional<WindowSize> window;
    // No sound device is opened; the music clock follows the wall clock instead.
    bool mute = false;
    // The music machine's volume, in percent of the default level.
    std::uint32_t volumePercent = kDefaultVolumePercent;
    // Text mode keeps the window and shows the farewell in it, as the VGA's text screen, until
    // a key, a click or the window's close; it still goes to standard output too.
    bool farewellScreen = false;
};

// No window could be opened; what() is SDL's reason.
class DisplayUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The farewell screen was asked for but its console font could not be read; what() says why.
class ConsoleFontUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The window asked for does not fit the screen with its frame; what() says so, for a usage
// error.
class WindowTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tav0lin
