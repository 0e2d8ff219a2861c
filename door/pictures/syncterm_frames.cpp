/*
 * Turns picture frames into bytes for SyncTERM, as JPEG XL or zoomed sixels, whichever form the
 * current rung names. The constructor picks the ladder and prepares the encoders. After that
 * followLink may move the rung between frames, and encode reports the size of what it made back to
 * the rung follower. The returned bytes are a view of a reused buffer, so send them before
 * encoding again.
 */
#include "door/pictures/syncterm_frames.h"

#include <algorithm>

#include "door/pictures/graphics_tier.h"

namespace tav0lin::door {

namespace {

std::span<const PictureRung> ladderFor(const TerminalCapabilities& terminal, bool followLink) {
    return synctermLadder(followLink && zoomedSixelLayoutFor(terminal).has_value());
}

}  // namespace

// followLink_ is declared before rungs_, so it is already set when the ladder is chosen from it; a
// lossless tier never follows the link, whatever the caller asked.
SynctermFrames::SynctermFrames(GraphicsTier tier, const JpegXlLayout& layout,
                               const TerminalCapabilities& terminal, bool followLink)
    : tier_(tier),
      followLink_(followLink && tier == GraphicsTier::kJpegXl),
      rungs_(
          ladderFor(terminal, followLink_),
          rungOf(ladderFor(terminal, followLink_),
                 tier == GraphicsTier::kJpegXl ? kJpegXlDefaultQuality : kJpegXlLosslessQuality)),
      jpegXl_(std::make_unique<JpegXlEncoder>()) {
    startJpegXlEncoder(*jpegXl_, layout, kPalette, rungs_.current().quality);
    output_.reserve(jpegXlFrameBytesBound(layout));
    if (followLink_) {
        // The same test as in ladderFor, so encode finds sixel_ filled whenever the ladder was
        // asked for with the sixel rung.
        if (const auto zoomed = zoomedSixelLayoutFor(terminal)) {
            sixel_.emplace(*zoomed, terminal);
        }
    }
}

std::string_view SynctermFrames::modesOn() const {
    return sixel_ ? sixel_->modesOn() : std::string_view{};
}

std::string_view SynctermFrames::modesOff() const {
    return sixel_ ? sixel_->modesOff() : std::string_view{};
}

void SynctermFrames::setPalette(const Palette& palette) {
    setJpegXlPalette(*jpegXl_, palette);
    if (sixel_) {
        sixel_->setPalette(palette);
    }
}

std::span<const std::uint8_t> SynctermFrames::encode(const Plane& frame) {
    std::span<const std::uint8_t> bytes;
    if (rungs_.current().form == PictureForm::kSixel) {
        bytes = sixel_->encode(frame);
    } else {
        output_.clear();
        if (!encodeJpegXlFrame(*jpegXl_, frame, output_)) {
            // A failed frame gives an empty span and is not counted by the rung follower.
            return {};
        }
        bytes = output_;
    }
    rungs_.framed(bytes.size());
    return bytes;
}

void SynctermFrames::reset() {
    // CTerm keeps the sixel registers while JPEG XL frames are drawn: a sixel after them needs
    // none defined again, unless the screen was reset.
    if (sixel_) {
        sixel_->reset();
    }
}

std::size_t SynctermFrames::largestFrameBytes() const {
    return std::max(output_.capacity(), sixel_ ? sixel_->largestFrameBytes() : 0);
}

void SynctermFrames::followLink(const LinkEstimate& link, SteadyTime now) {
    // A sixel rung leaves the JPEG XL quality as it was.
    if (followLink_ && rungs_.follow(link, now) && rungs_.current().form == PictureForm::kJpegXl) {
        setJpegXlQuality(*jpegXl_, rungs_.current().quality);
    }
}

}  // namespace tav0lin::door
