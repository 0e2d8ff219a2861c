#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "door/pictures/frame_encoder.h"
#include "door/pictures/jpeg_xl_encoder.h"
#include "door/pictures/link_choice.h"
#include "door/pictures/sixel_frames.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// SyncTERM's pictures over its whole screen: JPEG XL at the rung of its ladder the link carries
// when it follows the link, with the zoomed sixel as the top rung where the terminal zooms
// sixels; else JPEG XL at one quality throughout.
class SynctermFrames final : public FrameEncoder {
  public:
    // `tier` is kJpegXl, starting at the default distance, or kJpegXlLossless, exact throughout;
    // with `followLink` the first moves with the link.
    SynctermFrames(GraphicsTier tier, const JpegXlLayout& layout,
                   const TerminalCapabilities& terminal, bool followLink);

    std::string_view modesOn() const override;
    std::string_view modesOff() const override;
    void setPalette(const Palette& palette) override;
    std::span<const std::uint8_t> encode(const Plane& frame) override;
    void reset() override;
    std::size_t largestFrameBytes() const override;
    void followLink(const LinkEstimate& link, SteadyTime now) override;
    GraphicsTier tier() const override { return tier_; }
    std::string_view formName() const override { return rungs_.current().name; }
    std::uint32_t formChanges() const override { return rungs_.changes(); }

  private:
    GraphicsTier tier_;
    bool followLink_;
    RungFollower rungs_;
    std::unique_ptr<JpegXlEncoder> jpegXl_;
    std::vector<std::uint8_t> output_;
    // The zoomed sixel rung, where the ladder has it.
    std::optional<SixelFrames> sixel_;
};

}  // namespace tav0lin::door
