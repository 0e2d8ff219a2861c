#pragma once

#include <array>
#include <cstdint>

#include "planes/planes.h"
#include "tables/sine_table.h"

namespace tav0lin {

// P1..P4 drive the column pattern and P5..P8 the row pattern; all wrap at 256.
struct PlasmaPhases {
    std::array<std::uint8_t, 8> p{0, 1, 0, 1, 0, 1, 255, 0};
};

struct TunnelOffsets {
    std::uint8_t distance;
    std::uint8_t angle;
};

// Moves the phases on by one frame, as generatePlasma does after using them.
void advancePlasmaPhases(PlasmaPhases& phases);

// Rebuilds the texture as the sum of a column pattern and a row pattern of four sines each,
// advances the phases, and returns this frame's offsets (P7 and P8 before the advance).
TunnelOffsets generatePlasma(Texture& texture, const SineTable& sine, PlasmaPhases& phases);

}  // namespace tav0lin
