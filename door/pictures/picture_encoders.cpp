#include "door/pictures/picture_encoders.h"

#include "door/pictures/cell_frames.h"
#include "door/pictures/sixel_frames.h"
#include "door/pictures/syncterm_frames.h"

namespace tav0lin::door {

std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal,
                                               bool followLink) {
    const GraphicsTier drawn = drawnTier(tier, terminal);
    switch (drawn) {
        case GraphicsTier::kJpegXl:
        case GraphicsTier::kJpegXlLossless:
            return std::make_unique<SynctermFrames>(drawn, *jpegXlLayoutFor(terminal), terminal,
                                                    followLink);
        case GraphicsTier::kSixel:
            return std::make_unique<SixelFrames>(*sixelLayoutFor(terminal), terminal);
        case GraphicsTier::kTrueColour:
        case GraphicsTier::kColours256:
        case GraphicsTier::kColours16: break;
    }
    return std::make_unique<CellFrames>(drawn, terminal);
}

}  // namespace tav0lin::door
