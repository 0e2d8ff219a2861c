/*
 * Settles how the picture is drawn on a given terminal. A tier named by the user or picked from
 * the terminal's capabilities goes through drawnTier, which checks it against the layouts and
 * steps down where the picture does not fit. The functions keep no state, so the same capabilities
 * give the same answer.
 */
#include "door/pictures/graphics_tier.h"

#include <algorithm>
#include <utility>

namespace tav0lin::door {

std::optional<GraphicsTier> graphicsTierNamed(std::string_view text) {
    static constexpr std::pair<std::string_view, GraphicsTier> kTiers[] = {
        {"jxl", GraphicsTier::kJpegXl},     {"jxl-lossless", GraphicsTier::kJpegXlLossless},
        {"sixel", GraphicsTier::kSixel},    {"truecolor", GraphicsTier::kTrueColour},
        {"256", GraphicsTier::kColours256}, {"16", GraphicsTier::kColours16},
    };
    for (const auto& [name, tier] : kTiers) {
        if (text == name) {
            return tier;
        }
    }
    return std::nullopt;
}

// A chosen tier is returned without a look at the terminal; drawnTier is what checks it for room.
// Lossless JPEG XL is never picked here, only by name.
GraphicsTier chooseGraphicsTier(const TerminalCapabilities& terminal,
                                std::optional<GraphicsTier> chosen) {
    if (chosen) {
        return *chosen;
    }
    if (drawsJpegXl(terminal)) {
        return GraphicsTier::kJpegXl;
    }
    if (terminal.sixel) {
        return GraphicsTier::kSixel;
    }
    if (terminal.trueColour) {
        return GraphicsTier::kTrueColour;
    }
    return terminal.colours256 ? GraphicsTier::kColours256 : GraphicsTier::kColours16;
}

std::optional<SixelLayout> zoomedSixelLayoutFor(const TerminalCapabilities& terminal) {
    return zoomsSixels(terminal) ? zoomedSixelLayout(terminal.geometry) : std::nullopt;
}

std::optional<SixelLayout> sixelLayoutFor(const TerminalCapabilities& terminal) {
    if (const auto zoomed = zoomedSixelLayoutFor(terminal)) {
        return zoomed;
    }
    return sixelLayout(terminal.geometry);
}

std::optional<JpegXlLayout> jpegXlLayoutFor(const TerminalCapabilities& terminal) {
    if (!drawsJpegXl(terminal)) {
        return std::nullopt;
    }
    const TerminalGeometry geometry = terminal.geometry;
    return jpegXlLayout(geometry.pixelWidth, geometry.pixelHeight, zoomsPictures(terminal));
}

// The two steps run in this order so that a JPEG XL tier turned into sixel is still checked for
// sixel room.
GraphicsTier drawnTier(GraphicsTier tier, const TerminalCapabilities& terminal) {
    if ((tier == GraphicsTier::kJpegXl || tier == GraphicsTier::kJpegXlLossless) &&
        !jpegXlLayoutFor(terminal)) {
        tier = GraphicsTier::kSixel;
    }
    if (tier != GraphicsTier::kSixel || sixelLayoutFor(terminal)) {
        return tier;
    }
    // With the picture flags cleared in a copy, the choice is made again from what is left. No
    // chosen tier is passed, as it would be returned unchanged.
    TerminalCapabilities text = terminal;
    text.sixel = false;
    text.jpegXl = false;
    return chooseGraphicsTier(text, std::nullopt);
}

}  // namespace tav0lin::door
