#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/frame_encoder.h"
#include "door/pictures/graphics_tier.h"
#include "door/protocol/terminal_probe.h"

namespace tav0lin::door {

// In true colour a half may show a colour up to this many steps of 255 off in each component,
// about one and a half steps of the picture's 6-bit palette: a cell is resent only once it has
// moved further than that from what the terminal shows, and a colour already set serves the
// next cells while they are that near (docs/door.md has the bytes it saves).
inline constexpr int kTrueColourToleranceSteps = 6;

// In 16 colours a cell is resent only once what the terminal shows is this much further from the
// picture than the best cell (the weighted CIE76 of cell_choice.h over both halves), and a cell
// that is sent may be this much worse where that saves colour changes: it keeps the shaded
// picture within the bytes the plain half blocks took (docs/door.md).
inline constexpr int kSixteenColourToleranceDeltaE = 26;
// The same in 256 colours, whose nearer colours need less: a cell is resent once it has drifted
// about as far as two neighbouring colours of the cube's dark end are apart (docs/door.md has the
// bytes and the fidelity it gives).
inline constexpr int kXterm256ToleranceDeltaE = 4;

// The picture as half-block cells in true colour, 256 or 16 colours, the board's words as letters
// over it, sent as changes only; iCE colours switched on where the 16 colours use them.
class CellFrames final : public FrameEncoder {
  public:
    // `tier` is one of the text tiers.
    CellFrames(GraphicsTier tier, const TerminalCapabilities& terminal);

    std::string_view modesOn() const override { return modesOn_; }
    std::string_view modesOff() const override { return modesOff_; }
    void setPalette(const Palette& palette) override;
    void showWords(const ShownWords& words) override;
    std::span<const std::uint8_t> encode(const Plane& frame) override;
    void reset() override;
    std::size_t largestFrameBytes() const override { return cells_->output.capacity(); }
    GraphicsTier tier() const override { return tier_; }
    std::string_view formName() const override { return formName_; }

  private:
    GraphicsTier tier_;
    std::string_view modesOn_;
    std::string_view modesOff_;
    std::string_view formName_;
    CellOptions options_{};
    TerminalGeometry geometry_{};
    std::unique_ptr<CellEncoder> cells_;
};

}  // namespace tav0lin::door
