#include "door/pictures/picture_encoders.h"

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/jpeg_xl_encoder.h"
#include "door/pictures/link_choice.h"
#include "door/pictures/sixel_encoder.h"
#include "door/protocol/control_strings.h"

namespace tav0lin::door {

namespace {

// glibc's largest mmap threshold on 64-bit machines, and a trim threshold above it: blocks up to
// 32 MiB come from the heap and the heap's top is not handed back.
constexpr int kLargestHeapBlockBytes = 32 * 1024 * 1024;
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;

// After a change of quality the link is measured for this long, and over at least this many
// frames, before the next: long enough for the frames of the new quality to be reported.
constexpr std::chrono::milliseconds kTimeBetweenChoices{1000};
constexpr std::uint64_t kFramesBetweenChoices = 4;
// A picture the link could not keep is not taken again for a while: twice as long each time it
// fails again soon after, so that a link which takes a small frame at once but not a large one
// (a buffer on the way) does not flap between the two.
constexpr std::chrono::milliseconds kFirstBackOff{4000};
constexpr std::chrono::milliseconds kLongestBackOff{64000};
// The running mean of the frames' sizes follows the last few dozen.
constexpr double kSizeSmoothing = 1.0 / 32.0;

TerminalGeometry geometryOf(const TerminalCapabilities& terminal) {
    TerminalGeometry geometry;
    geometry.columns = static_cast<int>(std::min<std::uint32_t>(terminal.columns, 1000));
    geometry.rows = static_cast<int>(std::min<std::uint32_t>(terminal.rows, 1000));
    if (terminal.sixelGeometry) {
        geometry.pixelWidth =
            static_cast<int>(std::min<std::uint32_t>(terminal.sixelGeometry->width, 20'000));
        geometry.pixelHeight =
            static_cast<int>(std::min<std::uint32_t>(terminal.sixelGeometry->height, 20'000));
    }
    return geometry;
}

std::optional<SixelLayout> zoomedSixelLayoutFor(const TerminalCapabilities& terminal) {
    return zoomsSixels(terminal) ? zoomedSixelLayout(geometryOf(terminal)) : std::nullopt;
}

std::optional<SixelLayout> sixelLayoutFor(const TerminalCapabilities& terminal) {
    if (const auto zoomed = zoomedSixelLayoutFor(terminal)) {
        return zoomed;
    }
    return sixelLayout(geometryOf(terminal));
}

std::optional<JpegXlLayout> jpegXlLayoutFor(const TerminalCapabilities& terminal) {
    if (!drawsJpegXl(terminal)) {
        return std::nullopt;
    }
    const TerminalGeometry geometry = geometryOf(terminal);
    return jpegXlLayout(geometry.pixelWidth, geometry.pixelHeight, zoomsPictures(terminal));
}

// The 16 colours the terminal said it shows, or the VGA's.
AnsiPalette ansiPaletteOf(const TerminalCapabilities& terminal) {
    AnsiPalette palette;
    if (terminal.palette) {
        for (std::size_t i = 0; i < kTerminalPaletteColours; ++i) {
            const PaletteColour& colour = (*terminal.palette)[i];
            palette.colours[i] = {colour.red, colour.green, colour.blue};
        }
        palette.reported = true;
    }
    return palette;
}

ColourDepth depthOf(GraphicsTier tier, const TerminalCapabilities& terminal) {
    switch (tier) {
        case GraphicsTier::kTrueColour: return ColourDepth::kTrueColour;
        case GraphicsTier::kColours256: return ColourDepth::kXterm256;
        case GraphicsTier::kJpegXl:
        case GraphicsTier::kJpegXlLossless:
        case GraphicsTier::kSixel:
        case GraphicsTier::kColours16: break;
    }
    return terminal.iceColours ? ColourDepth::kAnsi16Ice : ColourDepth::kAnsi16;
}

// The one implementation of the door's seam: the tier's plain encoder, which appends to the
// output held here, reserved once for the tier's largest frame. Following the link on SyncTERM
// it holds both the JPEG XL and the zoomed sixel encoder, and sends what the link's rung says.
class PictureEncoder final : public FrameEncoder {
  public:
    PictureEncoder(GraphicsTier tier, const TerminalCapabilities& terminal, bool followLink)
        : tier_(tier), followLink_(followLink && tier == GraphicsTier::kJpegXl) {
        switch (tier) {
            case GraphicsTier::kJpegXl:
            case GraphicsTier::kJpegXlLossless: {
                const auto zoomed =
                    followLink_ ? zoomedSixelLayoutFor(terminal) : std::optional<SixelLayout>{};
                ladder_ = synctermLadder(zoomed.has_value());
                rung_ = rungOf(ladder_, tier == GraphicsTier::kJpegXl ? kJpegXlDefaultQuality
                                                                      : kJpegXlLosslessQuality);
                jpegXl_ = std::make_unique<JpegXlEncoder>();
                const JpegXlLayout layout = *jpegXlLayoutFor(terminal);
                startJpegXlEncoder(*jpegXl_, layout, kPalette, ladder_[rung_].quality);
                output_.reserve(jpegXlFrameBytesBound(layout));
                if (zoomed) {
                    startSixel(*zoomed, terminal);
                }
                break;
            }
            case GraphicsTier::kSixel: startSixel(*sixelLayoutFor(terminal), terminal); break;
            case GraphicsTier::kTrueColour:
            case GraphicsTier::kColours256:
            case GraphicsTier::kColours16: {
                cellOptions_.depth = depthOf(tier, terminal);
                cellOptions_.characters = terminal.encoding;
                cellOptions_.trueColourTolerance = kTrueColourToleranceSteps;
                cellOptions_.ansiPalette = ansiPaletteOf(terminal);
                cellOptions_.indexedToleranceDeltaE = cellOptions_.depth == ColourDepth::kXterm256
                                                          ? kXterm256ToleranceDeltaE
                                                          : kSixteenColourToleranceDeltaE;
                if (cellOptions_.depth == ColourDepth::kAnsi16Ice) {
                    modesOn_ = kIceColoursOn;
                    modesOff_ = kIceColoursOff;
                }
                geometry_ = geometryOf(terminal);
                cells_ = std::make_unique<CellEncoder>();
                startCellEncoder(*cells_, geometry_, cellOptions_, kPalette);
                break;
            }
        }
    }

    std::string_view modesOn() const override { return modesOn_; }
    std::string_view modesOff() const override { return modesOff_; }

    void setPalette(const Palette& palette) override {
        if (jpegXl_) {
            setJpegXlPalette(*jpegXl_, palette);
        }
        if (sixel_) {
            startSixelEncoder(*sixel_, sixel_->layout, palette, sixelOptions_);
        }
        if (cells_) {
            startCellEncoder(*cells_, geometry_, cellOptions_, palette);
        }
    }

    void showWords(const ShownWords& words) override {
        if (cells_) {
            showCellWords(*cells_, words.name, words.caption);
        }
    }

    std::span<const std::uint8_t> encode(const Plane& frame) override {
        if (cells_) {
            return encodeCells(*cells_, frame);
        }
        output_.clear();
        if (!jpegXl_ || ladder_[rung_].form == PictureForm::kSixel) {
            encodeSixelFrame(*sixel_, frame, output_);
        } else if (!encodeJpegXlFrame(*jpegXl_, frame, output_)) {
            return {};
        }
        const auto bytes = static_cast<double>(output_.size());
        meanFrameBytes_ = meanFrameBytes_ == 0
                              ? bytes
                              : meanFrameBytes_ + (bytes - meanFrameBytes_) * kSizeSmoothing;
        ++framesSinceChoice_;
        return output_;
    }

    void reset() override {
        if (sixel_) {
            forgetSixelRegisters(*sixel_);
        } else if (cells_) {
            forgetScreen(*cells_);
        }
    }

    std::size_t largestFrameBytes() const override {
        return cells_ ? cells_->output.capacity() : output_.capacity();
    }

    void followLink(const LinkEstimate& link, SteadyTime now) override {
        if (!followLink_) {
            return;
        }
        if (!lastChoice_) {
            lastChoice_ = now;
        }
        if (framesSinceChoice_ < kFramesBetweenChoices ||
            now - *lastChoice_ < kTimeBetweenChoices) {
            return;
        }
        if (now >= allowedAgainAt_) {
            bestAllowed_ = 0;
        }
        // CTerm keeps the sixel registers while JPEG XL frames are drawn: a sixel after them
        // needs none defined again.
        const std::size_t rung = bestAllowed_ + chooseRung(ladder_.subspan(bestAllowed_), link,
                                                           rung_ - bestAllowed_, meanFrameBytes_);
        if (rung > rung_) {
            const bool failedAgain = lastStepDown_ && now - *lastStepDown_ < 2 * backOff_;
            backOff_ = failedAgain ? std::min(2 * backOff_, kLongestBackOff) : kFirstBackOff;
            lastStepDown_ = now;
            bestAllowed_ = rung_ + 1;
            allowedAgainAt_ = now + backOff_;
        }
        if (rung != rung_) {
            rung_ = rung;
            if (ladder_[rung].form == PictureForm::kJpegXl) {
                setJpegXlQuality(*jpegXl_, ladder_[rung].quality);
            }
            meanFrameBytes_ = 0;
            framesSinceChoice_ = 0;
            lastChoice_ = now;
            ++formChanges_;
        }
    }

    std::string_view formName() const override {
        switch (tier_) {
            case GraphicsTier::kJpegXl:
            case GraphicsTier::kJpegXlLossless: return ladder_[rung_].name;
            case GraphicsTier::kSixel: return sixel_->layout.zoom > 1 ? "sixel-zoomed" : "sixel";
            case GraphicsTier::kTrueColour: return "truecolor";
            case GraphicsTier::kColours256: return "256";
            case GraphicsTier::kColours16: return "16";
        }
        return {};
    }

    std::uint32_t formChanges() const override { return formChanges_; }

  private:
    void startSixel(const SixelLayout& layout, const TerminalCapabilities& terminal) {
        if (layout.zoom > 1 && terminal.sixelDisplayMode != true) {
            modesOn_ = kSixelDisplayModeOn;
            modesOff_ = kSixelDisplayModeOff;
        }
        sixel_ = std::make_unique<SixelEncoder>();
        // xterm gives each image registers of its own by default, and other terminals may:
        // every frame defines them, except in CTerm, which keeps its registers.
        sixelOptions_.paletteEveryFrame = !zoomsSixels(terminal);
        startSixelEncoder(*sixel_, layout, kPalette, sixelOptions_);
        output_.reserve(std::max(output_.capacity(), sixelFrameBytesBound(layout)));
    }

    GraphicsTier tier_;
    std::span<const PictureRung> ladder_;
    bool followLink_;
    std::string_view modesOn_;
    std::string_view modesOff_;
    std::vector<std::uint8_t> output_;
    std::unique_ptr<SixelEncoder> sixel_;
    SixelOptions sixelOptions_{};
    std::unique_ptr<JpegXlEncoder> jpegXl_;
    std::size_t rung_ = 0;
    double meanFrameBytes_ = 0;
    std::uint64_t framesSinceChoice_ = 0;
    std::optional<SteadyTime> lastChoice_;
    // The best rung allowed until allowedAgainAt_, after a step down.
    std::size_t bestAllowed_ = 0;
    SteadyTime allowedAgainAt_{};
    std::optional<SteadyTime> lastStepDown_;
    std::chrono::milliseconds backOff_ = kFirstBackOff;
    std::uint32_t formChanges_ = 0;
    std::unique_ptr<CellEncoder> cells_;
    CellOptions cellOptions_{};
    TerminalGeometry geometry_{};
};

}  // namespace

void keepFreedMemoryForTheNextFrame() {
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal) {
    if ((tier == GraphicsTier::kJpegXl || tier == GraphicsTier::kJpegXlLossless) &&
        !jpegXlLayoutFor(terminal)) {
        tier = GraphicsTier::kSixel;
    }
    if (tier != GraphicsTier::kSixel || sixelLayoutFor(terminal)) {
        return tier;
    }
    TerminalCapabilities text = terminal;
    text.sixel = false;
    text.jpegXl = false;
    return chooseGraphicsTier(text, std::nullopt);
}

std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal,
                                               bool followLink) {
    return std::make_unique<PictureEncoder>(drawnTier(tier, terminal), terminal, followLink);
}

}  // namespace tav0lin::door
