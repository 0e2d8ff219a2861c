#pragma once

// What the door program needs of a way of drawing the picture in the caller's terminal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "door/pictures/graphics_tier.h"
#include "door/protocol/link_meter.h"
#include "driver/frame_pacer.h"
#include "machine/platform.h"
#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin::door {

// A way of drawing the 320x200 picture in the caller's terminal.
class FrameEncoder {
  public:
    virtual ~FrameEncoder() = default;
    // Terminal modes this way of drawing needs, switched on before the first frame, and the
    // bytes that switch them back.
    virtual std::string_view modesOn() const = 0;
    virtual std::string_view modesOff() const = 0;
    // The palette frames are drawn with, from the next frame on.
    virtual void setPalette(const Palette& palette) = 0;
    // The words the picture shows, from the next frame on, for a way of drawing that can show
    // them as letters; the others draw only the pixels.
    virtual void showWords(const ShownWords& /*words*/) {}
    // The bytes that bring the terminal's picture to `frame`; they live until the next call.
    virtual std::span<const std::uint8_t> encode(const Plane& frame) = 0;
    // The screen was cleared or is unknown: the next frame is sent whole.
    virtual void reset() = 0;
    // The most bytes one frame can take, for the output queue's capacity.
    virtual std::size_t largestFrameBytes() const = 0;
    // What the link carries as measured at `now`, before each frame: an encoder that follows
    // the link may change its quality for the next. Most keep theirs.
    virtual void followLink(const LinkEstimate& link, SteadyTime now) {
        static_cast<void>(link);
        static_cast<void>(now);
    }
    // The tier it draws, after any fallback (drawnTier).
    virtual GraphicsTier tier() const = 0;
    // The form its frames take now, and how often it changed, for the door's log.
    virtual std::string_view formName() const { return {}; }
    virtual std::uint32_t formChanges() const { return 0; }
};

}  // namespace tav0lin::door
