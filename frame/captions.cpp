/*
 * Counts frames and, on the listed ones, rebuilds the caption band of the overlay: backdrop, then
 * text, then a blur over both. The frame counter and caption index live in the caller's
 * CaptionState and must be kept between calls.
 */
#include "frame/captions.h"

#include <algorithm>

#include "tables/smoothing.h"
#include "text/renderers.h"

namespace tav0lin {

void stepCaptions(CaptionState& state, const Captions& captions, Plane& overlay,
                  const PlaneWindow& backdrop) {
    ++state.frameCounter;
    for (const std::uint32_t frame : kCaptionFrames) {
        if (state.frameCounter == frame) {
            showNextCaption(state, captions, overlay, backdrop);
        }
    }
    // Tested after the loop, so frame 695 still shows its caption. The counter then becomes 8, and
    // the 89th call from there reaches 97 again.
    if (state.frameCounter == kCaptionFrames.back()) {
        state.frameCounter = kCaptionRestartFrame;
    }
}

// The board's parser places every caption wholly inside the band: the renderers do not clip.
void showNextCaption(CaptionState& state, const Captions& captions, Plane& overlay,
                     const PlaneWindow& backdrop) {
    const auto bandStart = static_cast<std::ptrdiff_t>(kCaptionBandFirst);
    std::copy_n(backdrop.begin() + bandStart, kCaptionBandBytes, overlay.begin() + bandStart);

    const Caption& caption = captions[state.captionIndex];
    if (caption.size == TextSize::kLarge) {
        drawLargeText(overlay, caption.text.text(), caption.offset, kTextColour);
    } else {
        drawSmallText(overlay, caption.text.text(), caption.offset, kTextColour);
    }
    smoothBand(overlay);

    state.captionIndex = static_cast<std::uint16_t>(
        state.captionIndex + 1 == kCaptionCount ? 0 : state.captionIndex + 1);
}

}  // namespace tav0lin
