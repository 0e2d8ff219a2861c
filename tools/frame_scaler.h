#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame/scaler.h"
#include "frame/true_colour.h"
#include "planes/planes.h"
#include "tools/video_request.h"

namespace tav0lin {

// The frames as the window shows them at the video's size (CentreSampledRows: every output pixel
// shows the picture pixel under its centre), as RGB for the encoder.
class FrameScaler {
  public:
    explicit FrameScaler(VideoSize size);

    // The RGB frame, row-major, 3 bytes a pixel; valid until the next call.
    std::span<const std::uint8_t> scale(const Plane& frame);

  private:
    CentreSampledRows rows_;
    TrueColourPalette palette_{};
    // One output row as the window's 32-bit pixels, before it is packed into RGB.
    std::vector<std::uint32_t> trueColourRow_;
    std::vector<std::uint8_t> rgb_;
};

}  // namespace tav0lin
