#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "planes/planes.h"

namespace tav0lin {

// PC set-1 scan codes, as the keyboard controller reports them.
inline constexpr std::uint8_t kScanEscPressed = 1;
inline constexpr std::uint8_t kScanEscReleased = 0x81;

// A keystroke as the BIOS queue holds it: scan code in the high byte, character in the low.
using Keystroke = std::uint16_t;

// The words a frame shows, for a platform that can show them as text as well as pixels (a text
// terminal): the board's name in the logo, and the caption in the band (empty before the first),
// lower case as the picture draws them.
struct ShownWords {
    std::string_view name;
    std::string_view caption;
};

// Everything the intro takes from the machine it runs on: the desktop's window, a caller's
// terminal, a web page, or a test's script. The intro calls it from one thread, in the order
// Intro gives, and keeps its own time: a platform either waits between frames (runIntro) or is
// stepped from its own callbacks (the page's animation frames) and never waits.
class Platform {
  public:
    virtual ~Platform() = default;

    // Display: 320x200 in 256 colours, showing index 0 until the first frame.
    virtual void setGraphicsMode() = 0;
    // Components are 6-bit (0..63); entries are given in ascending order.
    virtual void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                 std::uint8_t blue) = 0;
    // The frame the intro made for now, to show whole. It does not wait for the next frame's
    // time, which is the intro's to keep. A platform that cannot show it now (a terminal still
    // behind with the last ones) may drop it: the next frame shown replaces it, and the intro
    // goes on as if it had been shown. One that is stepped may only keep it for its caller to
    // draw.
    virtual void presentFrame(const Plane& frame) = 0;
    // The words the frames show from the next one presented on: told before the first frame and
    // before the frame on which the caption changes. The views live until the intro ends. A
    // platform that shows only pixels has no use for them.
    virtual void showWords(const ShownWords& /*words*/) {}
    virtual void setTextMode() = 0;

    // Plays the RAD 1.0 module from its start at 50 ticks a second until stopMusic, which leaves
    // the chip silent. A module the player rejects leaves it silent from the start.
    virtual void startMusic(std::span<const std::uint8_t> module) = 0;
    virtual void stopMusic() = 0;

    // The last key event seen, press or release, without waiting.
    virtual std::uint8_t latestScanCode() = 0;
    // The oldest queued keystroke. A platform that waits waits for one if none is queued, and
    // gives none when the user asked to quit (window closed, SIGINT, SIGTERM, the caller gone)
    // while it waited; one that is stepped gives none when none is queued.
    virtual std::optional<Keystroke> takeKeystroke() = 0;
    // The window was closed, the caller has gone or the process was asked to stop: shut down
    // without a keystroke.
    virtual bool shutdownRequested() = 0;

    // Writes the bytes to standard output as they stand. Returns the reason, such as "No space
    // left on device", when they could not all be written.
    [[nodiscard]] virtual std::optional<std::string> print(std::string_view text) = 0;
};

}  // namespace tav0lin
