#pragma once

// The way of drawing a caller gets, made for the terminal the probe found: one FrameEncoder per
// picture form (cell_frames.h, sixel_frames.h, syncterm_frames.h).

#include <memory>

#include "door/pictures/frame_encoder.h"
#include "door/pictures/graphics_tier.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// The encoder for the tier, laid out for the terminal. A tier the terminal does not draw, or has
// no room for, falls back (drawnTier). With `followLink` a JPEG XL encoder picks its quality
// from the link as it goes (link_choice.h); otherwise the tier's quality stays. Obtains every
// buffer now, before the frames start.
std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal,
                                               bool followLink = false);

}  // namespace tav0lin::door
