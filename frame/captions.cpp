#include "frame/captions.h"

#include <algorithm>

#include "data/texts.h"
#include "tables/smoothing.h"
#include "text/renderers.h"

namespace tav0lin {

static_assert(kCaptionFrames.size() == kCaptionCount, "one caption frame per caption");

namespace {

// The renderers do not clip: every caption must lie wholly inside the screen's width and the
// caption band.
constexpr bool fitsTheBand(const Caption& caption) {
    int characters = 0;
    while (caption.text[static_cast<std::size_t>(characters)] != kEndOfText) {
        ++characters;
    }
    const auto x = static_cast<int>(caption.offset % kScreenWidth);
    const auto y = static_cast<int>(caption.offset / kScreenWidth);
    const int rows = caption.size == TextSize::kLarge ? kLargeCellRows : kSmallCellRows;
    return x + textWidth(caption.size, characters) <= kScreenWidth && y >= kCaptionBandTop &&
           y + rows <= kCaptionBandTop + kCaptionBandRows;
}
static_assert(std::all_of(kCaptions.begin(), kCaptions.end(), fitsTheBand),
              "a caption does not fit the band");

}  // namespace

void stepCaptions(CaptionState& state, Plane& overlay, const PlaneWindow& backdrop) {
    ++state.frameCounter;
    for (const std::uint32_t frame : kCaptionFrames) {
        if (state.frameCounter == frame) {
            showNextCaption(state, overlay, backdrop);
        }
    }
    if (state.frameCounter == kCaptionFrames.back()) {
        state.frameCounter = kCaptionRestartFrame;
    }
}

void showNextCaption(CaptionState& state, Plane& overlay, const PlaneWindow& backdrop) {
    const auto bandStart = static_cast<std::ptrdiff_t>(kCaptionBandFirst);
    std::copy_n(backdrop.begin() + bandStart, kCaptionBandBytes, overlay.begin() + bandStart);

    const Caption& caption = kCaptions[state.captionIndex];
    if (caption.size == TextSize::kLarge) {
        drawLargeText(overlay, caption.text, caption.offset, kTextColour);
    } else {
        drawSmallText(overlay, caption.text, caption.offset, kTextColour);
    }
    smoothBand(overlay);

    state.captionIndex = static_cast<std::uint16_t>(
        state.captionIndex + 1 == kCaptionCount ? 0 : state.captionIndex + 1);
}

}  // namespace tav0lin
