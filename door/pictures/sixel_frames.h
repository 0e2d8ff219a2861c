#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "door/pictures/frame_encoder.h"
#include "door/pictures/sixel_encoder.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// The picture as sixel images: scaled by the door for a terminal that draws sixels at its own
// size, or zoomed by a terminal that zooms them (CTerm), in sixel display mode unless the
// terminal had it set. Registers in every frame except where the terminal keeps them (CTerm).
class SixelFrames final : public FrameEncoder {
  public:
    SixelFrames(const SixelLayout& layout, const TerminalCapabilities& terminal);

    std::string_view modesOn() const override { return modesOn_; }
    std::string_view modesOff() const override { return modesOff_; }
    void setPalette(const Palette& palette) override;
    std::span<const std::uint8_t> encode(const Plane& frame) override;
    void reset() override;
    std::size_t largestFrameBytes() const override { return output_.capacity(); }
    GraphicsTier tier() const override { return GraphicsTier::kSixel; }
    std::string_view formName() const override;

  private:
    std::string_view modesOn_;
    std::string_view modesOff_;
    SixelOptions options_{};
    std::unique_ptr<SixelEncoder> sixel_;
    std::vector<std::uint8_t> output_;
};

}  // namespace tav0lin::door
