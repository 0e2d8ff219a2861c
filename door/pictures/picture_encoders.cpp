#include "door/pictures/picture_encoders.h"

#include <algorithm>
#include <optional>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/sixel_encoder.h"

namespace tav0lin::door {

namespace {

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

std::optional<SixelLayout> sixelLayoutFor(const TerminalCapabilities& terminal) {
    return sixelLayout(geometryOf(terminal));
}

class SixelFrameEncoder final : public FrameEncoder {
  public:
    explicit SixelFrameEncoder(const SixelLayout& layout)
        : layout_(layout), encoder_(std::make_unique<SixelEncoder>()) {
        setPalette(kPalette);
    }
    std::string_view modesOn() const override { return {}; }
    std::string_view modesOff() const override { return {}; }
    void setPalette(const Palette& palette) override {
        // A terminal may give each image registers of its own (xterm does by default): every
        // frame defines them.
        startSixelEncoder(*encoder_, layout_, palette, SixelOptions{.paletteEveryFrame = true});
    }
    std::span<const std::uint8_t> encode(const Plane& frame) override {
        return encodeSixelFrame(*encoder_, frame);
    }
    void reset() override { forgetSixelRegisters(*encoder_); }
    std::size_t largestFrameBytes() const override { return encoder_->output.capacity(); }

  private:
    SixelLayout layout_;
    std::unique_ptr<SixelEncoder> encoder_;
};

class CellFrameEncoder final : public FrameEncoder {
  public:
    CellFrameEncoder(const TerminalGeometry& geometry, const CellOptions& options)
        : geometry_(geometry), options_(options), encoder_(std::make_unique<CellEncoder>()) {
        setPalette(kPalette);
    }
    std::string_view modesOn() const override {
        return options_.depth == ColourDepth::kAnsi16Ice ? kIceColoursOn : std::string_view{};
    }
    std::string_view modesOff() const override {
        return options_.depth == ColourDepth::kAnsi16Ice ? kIceColoursOff : std::string_view{};
    }
    void setPalette(const Palette& palette) override {
        startCellEncoder(*encoder_, geometry_, options_, palette);
    }
    std::span<const std::uint8_t> encode(const Plane& frame) override {
        return encodeCells(*encoder_, frame);
    }
    void showWords(const ShownWords& words) override {
        showCellWords(*encoder_, words.name, words.caption);
    }
    void reset() override { forgetScreen(*encoder_); }
    std::size_t largestFrameBytes() const override { return encoder_->output.capacity(); }

  private:
    TerminalGeometry geometry_;
    CellOptions options_;
    std::unique_ptr<CellEncoder> encoder_;
};

ColourDepth depthOf(GraphicsTier tier, const TerminalCapabilities& terminal) {
    switch (tier) {
        case GraphicsTier::kTrueColour: return ColourDepth::kTrueColour;
        case GraphicsTier::kColours256: return ColourDepth::kXterm256;
        case GraphicsTier::kSixel:
        case GraphicsTier::kColours16: break;
    }
    return terminal.iceColours ? ColourDepth::kAnsi16Ice : ColourDepth::kAnsi16;
}

}  // namespace

GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal) {
    if (tier != GraphicsTier::kSixel || sixelLayoutFor(terminal)) {
        return tier;
    }
    TerminalCapabilities text = terminal;
    text.sixel = false;
    return chooseGraphicsTier(text, GraphicsChoice::kAuto);
}

std::unique_ptr<FrameEncoder> makeFrameEncoder(GraphicsTier tier,
                                               const TerminalCapabilities& terminal) {
    tier = drawnTier(tier, terminal);
    if (tier == GraphicsTier::kSixel) {
        return std::make_unique<SixelFrameEncoder>(*sixelLayoutFor(terminal));
    }
    CellOptions options;
    options.depth = depthOf(tier, terminal);
    options.characters =
        terminal.encoding == TextEncoding::kUtf8 ? CharacterSet::kUtf8 : CharacterSet::kCp437;
    options.trueColourTolerance = kTrueColourToleranceSteps;
    options.sixteenColourToleranceDeltaE = kSixteenColourToleranceDeltaE;
    return std::make_unique<CellFrameEncoder>(geometryOf(terminal), options);
}

}  // namespace tav0lin::door
