/*
 * Turns a text tier and what the terminal reported into options for a cell encoder, then hands
 * frames, words and resets on to that one encoder. The constructor works out depth, palette,
 * tolerance and mode strings once. A palette change starts the encoder again with the same
 * options, while the other calls act on the state it already holds.
 */
#include "door/pictures/cell_frames.h"

#include "door/protocol/control_strings.h"

namespace tav0lin::door {

namespace {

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

// Any tier but the two richer text ones leaves the switch and gets 16 colours, where iCE support
// alone picks between the two depths.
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

// The views are of string literals, which outlive any CellFrames, so formName_ may keep one.
std::string_view nameOf(GraphicsTier tier) {
    switch (tier) {
        case GraphicsTier::kTrueColour: return "truecolor";
        case GraphicsTier::kColours256: return "256";
        case GraphicsTier::kJpegXl:
        case GraphicsTier::kJpegXlLossless:
        case GraphicsTier::kSixel:
        case GraphicsTier::kColours16: break;
    }
    return "16";
}

}  // namespace

CellFrames::CellFrames(GraphicsTier tier, const TerminalCapabilities& terminal)
    : tier_(tier),
      formName_(nameOf(tier)),
      geometry_(terminal.geometry),
      cells_(std::make_unique<CellEncoder>()) {
    options_.depth = depthOf(tier, terminal);
    options_.characters = terminal.encoding;
    options_.trueColourTolerance = kTrueColourToleranceSteps;
    options_.ansiPalette = ansiPaletteOf(terminal);
    // Reads the depth, so it has to follow the line that sets it: 4 in 256 colours, 26 otherwise.
    options_.indexedToleranceDeltaE = options_.depth == ColourDepth::kXterm256
                                          ? kXterm256ToleranceDeltaE
                                          : kSixteenColourToleranceDeltaE;
    // Other depths leave both strings empty: they have no mode to switch.
    if (options_.depth == ColourDepth::kAnsi16Ice) {
        modesOn_ = kIceColoursOn;
        modesOff_ = kIceColoursOff;
    }
    // kPalette serves until setPalette brings another.
    startCellEncoder(*cells_, geometry_, options_, kPalette);
}

void CellFrames::setPalette(const Palette& palette) {
    startCellEncoder(*cells_, geometry_, options_, palette);
}

void CellFrames::showWords(const ShownWords& words) {
    showCellWords(*cells_, words.name, words.caption);
}

std::span<const std::uint8_t> CellFrames::encode(const Plane& frame) {
    return encodeCells(*cells_, frame);
}

void CellFrames::reset() {
    forgetScreen(*cells_);
}

}  // namespace tav0lin::door
