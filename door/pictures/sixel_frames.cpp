#include "door/pictures/sixel_frames.h"

#include "door/protocol/control_strings.h"

namespace tav0lin::door {

SixelFrames::SixelFrames(const SixelLayout& layout, const TerminalCapabilities& terminal)
    : sixel_(std::make_unique<SixelEncoder>()) {
    if (layout.zoom > 1 && terminal.sixelDisplayMode != true) {
        modesOn_ = kSixelDisplayModeOn;
        modesOff_ = kSixelDisplayModeOff;
    }
    // xterm gives each image registers of its own by default, and other terminals may: every
    // frame defines them, except in CTerm, which keeps its registers.
    options_.paletteEveryFrame = !zoomsSixels(terminal);
    startSixelEncoder(*sixel_, layout, kPalette, options_);
    output_.reserve(sixelFrameBytesBound(layout));
}

void SixelFrames::setPalette(const Palette& palette) {
    startSixelEncoder(*sixel_, sixel_->layout, palette, options_);
}

std::span<const std::uint8_t> SixelFrames::encode(const Plane& frame) {
    output_.clear();
    encodeSixelFrame(*sixel_, frame, output_);
    return output_;
}

void SixelFrames::reset() {
    forgetSixelRegisters(*sixel_);
}

std::string_view SixelFrames::formName() const {
    return sixel_->layout.zoom > 1 ? "sixel-zoomed" : "sixel";
}

}  // namespace tav0lin::door
