#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/true_colour.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"
#include "web/canvas.h"

namespace tav0lin {

// The page as the intro's machine. It is stepped, never waits: what the page must do (draw, start
// and stop the worklet's music, show the farewell) is noted here for its script to read after
// each call.
class WebPlatform final : public Platform {
  public:
    // The canvas is black until the first picture, as index 0 is at start-up.
    void setGraphicsMode() override {}
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override;
    // Kept as canvas pixels, for the page to draw at its next display refresh.
    void presentFrame(const Plane& frame) override;
    void setTextMode() override { textMode_ = true; }

    // The worklet plays the stored tune from its own module instance; the page only needs to
    // know when to start and stop it.
    void startMusic(std::span<const std::uint8_t>) override { musicOn_ = true; }
    void stopMusic() override { musicStopped_ = true; }

    std::uint8_t latestScanCode() override { return keyboard_.latestScanCode(); }
    // A page cannot block: with nothing queued there is nothing to take.
    std::optional<Keystroke> takeKeystroke() override { return keyboard_.takeKeystroke(); }
    bool shutdownRequested() override { return false; }
    // Keeps the text for the page to show; it cannot fail.
    std::optional<std::string> print(std::string_view text) override;

    KeyboardState& keyboard() { return keyboard_; }
    const CanvasPixels& pixels() const { return pixels_; }
    // Whether a frame was presented since the last call.
    bool takeNewPicture();
    bool musicOn() const { return musicOn_; }
    bool musicStopped() const { return musicStopped_; }
    bool textMode() const { return textMode_; }
    std::string_view farewell() const { return farewell_; }

  private:
    TrueColourPalette palette_{};
    CanvasPixels pixels_{};
    KeyboardState keyboard_;
    std::string farewell_;
    bool newPicture_ = false;
    bool musicOn_ = false;
    bool musicStopped_ = false;
    bool textMode_ = false;
};

}  // namespace tav0lin
