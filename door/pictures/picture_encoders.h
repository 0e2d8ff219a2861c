#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "door/pictures/frame_encoder.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// In true colour a half may show a colour up to this many steps of 255 off in each component,
// about one and a half steps of the picture's 6-bit palette: a cell is resent only once it has
// moved further than that from what the terminal shows, and a colour already set serves the
// next cells while they are that near. Next to exact colours it takes a frame at 80x25 from
// about 48 KB to 18 KB over the tunnel's motion.
inline constexpr int kTrueColourToleranceSteps = 6;

// In 16 colours a cell is resent only once what the terminal shows is this much further from the
// picture than the best cell (the weighted CIE76 of cell_choice.h over both halves), and a cell
// that is sent may be this much worse where that saves colour changes: it keeps the shaded picture
// within the 52 KB/s that the plain half blocks took at 80x25 (50.2 KB/s over frames 1..700 of
// seed 0, BM_DoorCellFidelity).
inline constexpr int kSixteenColourToleranceDeltaE = 26;
// The same in 256 colours, whose nearer colours need less: a cell is resent once it has drifted
// about as far as two neighbouring colours of the cube's dark end are apart (docs/door.md has the
// bytes and the fidelity it gives).
inline constexpr int kXterm256ToleranceDeltaE = 4;

// The encoder for the tier, laid out for the terminal the probe found. A tier the terminal does
// not draw, or has no room for, falls back: JPEG XL to sixel, sixel to the best text tier it
// shows. With `followLink` a JPEG XL encoder picks its quality from the link as it goes
// (link_choice.h); otherwise the tier's quality stays. Obtains every buffer now, before the
// frames start.
std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal,
                                               bool followLink = false);

// libjxl obtains its buffers anew for every frame, and glibc hands each large one back to the
// kernel when it is freed, to be faulted in again for the next: in a JPEG XL door that was a
// third of its processor time. This keeps large blocks in the heap and freed memory in the
// process (a few MiB more resident). Once, in a door whose picture is JPEG XL (the other forms
// gain nothing, and would keep what the tune's rendering freed for the whole call).
void keepFreedMemoryForTheNextFrame();

// The tier the encoder draws, after any fallback.
GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal);

}  // namespace tav0lin::door
