#pragma once

#include <cstdint>
#include <set>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/terminal_colours.h"
#include "planes/planes.h"

namespace tav0lin::door {

// How near the cells a terminal shows come to the picture: each cell's upper and lower half
// rendered back to one colour (its character's coverage of foreground over background) and
// compared with the frame averaged over the same pixels. Cells that carry words are left out:
// they are not there to look like the picture.
struct FidelityTally {
    double deltaESum = 0;  // CIE76, over every half
    // The difference in CIELAB's a and b alone: hue and chroma, lightness left out.
    double hueErrorSum = 0;
    double squaredError = 0;  // per component, in 0..255
    std::uint64_t halves = 0;
    // The distinct colours shown (0xRRGGBB as the cells look) whose CIELAB hue is blue: an angle
    // of 220..320 degrees at a chroma of 8 or more.
    std::set<std::uint32_t> blueColours;

    double meanDeltaE() const;
    double meanHueError() const;
    // Peak signal-to-noise ratio in dB over the three components.
    double psnr() const;
};

// The frame's average over the pixels one half-block pixel of `layout` covers, in exact
// fractions of a pixel.
Rgb pictureAverage(const Plane& frame, const DisplayColours& colours, const TextLayout& layout,
                   int column, int pixelRow);

// Adds the cells the encoder has sent for `frame`, as they stand, to the tally.
void tallyFidelity(FidelityTally& tally, const CellEncoder& encoder, const Plane& frame);

}  // namespace tav0lin::door
