#pragma once

#include <memory>

#include "door/door_seams.h"
#include "door/terminal_probe.h"

namespace tav0lin::door {

// The encoder for the tier, laid out for the terminal the probe found. A sixel tier whose
// terminal gave no pixel size, or is too small for the picture, falls back to the best text tier
// it shows. Obtains every buffer now, before the frames start.
std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal);

// The tier the encoder draws, after any fallback.
GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal);

// Switches blinking text to bright backgrounds in a CTerm terminal (SyncTERM's iCE colours), and
// back.
inline constexpr std::string_view kIceColoursOn = "\x1B[?33h";
inline constexpr std::string_view kIceColoursOff = "\x1B[?33l";

}  // namespace tav0lin::door
