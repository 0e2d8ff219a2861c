/*
 * Sets up the picture's buffers and moves them on frame by frame, with makeFrame and skipFrame
 * advancing the same phases and captions so that either may follow the other.
 */
#include "driver/picture.h"

#include "frame/compositing.h"
#include "tables/backdrop.h"

namespace tav0lin {

void buildPictureTables(Picture& picture, const BoardText& logo, int logoCornerColumns,
                        const Captions& captions, std::uint16_t seed) {
    buildBackdrop(picture.backdrop, seed, logo.text());
    picture.overlay.fill(0);
    // Reads the backdrop and writes the overlay, so it must follow both the build and the
    // clearing.
    copyLogoCorner(picture.overlay, picture.backdrop, logoCornerColumns);
    picture.captionTexts = captions;
    buildTunnelTables(picture.tunnel);
    picture.captions.frameCounter = 0;
}

void makeFrame(Picture& picture) {
    const TunnelOffsets offsets =
        generatePlasma(picture.texture, picture.sineTable, picture.phases);
    renderTunnel(picture.frameBuffer, picture.texture, picture.tunnel, offsets);
    // Stepped before the overlay is added, so a new caption shows in this very frame.
    stepCaptions(picture.captions, picture.captionTexts, picture.overlay, picture.backdrop);
    addOverlay(picture.frameBuffer, picture.overlay);
}

void skipFrame(Picture& picture) {
    advancePlasmaPhases(picture.phases);
    stepCaptions(picture.captions, picture.captionTexts, picture.overlay, picture.backdrop);
}

}  // namespace tav0lin
