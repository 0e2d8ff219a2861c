#include "frame/plasma.h"

#include <cstddef>

namespace tav0lin {

namespace {

constexpr std::size_t kTextureSide = 256;

// How each working phase moves from one column or row to the next, in the order they step.
struct PatternSteps {
    std::uint8_t a, b, c, d;
};
constexpr PatternSteps kColumnSteps{1, 3, 254, 254};
constexpr PatternSteps kRowSteps{2, 3, 255, 252};
constexpr std::array<std::uint8_t, 8> kFrameSteps{1, 3, 252, 2, 4, 2, 1, 3};

// Fills values with one pattern: four phases stepped before each entry, then the sum of
// their sines divided by 16 (an arithmetic shift, rounding toward minus infinity).
void sumPattern(std::array<std::uint8_t, kTextureSide>& values, const SineTable& sine,
                std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                const PatternSteps& steps) {
    for (auto& value : values) {
        b = static_cast<std::uint8_t>(b + steps.b);
        a = static_cast<std::uint8_t>(a + steps.a);
        d = static_cast<std::uint8_t>(d + steps.d);
        c = static_cast<std::uint8_t>(c + steps.c);
        const auto sum = static_cast<std::int16_t>(sine[b] + sine[a] + sine[d] + sine[c]);
        value = static_cast<std::uint8_t>(sum >> 4);
    }
}

}  // namespace

TunnelOffsets generatePlasma(Texture& texture, const SineTable& sine, PlasmaPhases& phases) {
    auto& p = phases.p;
    std::array<std::uint8_t, kTextureSide> columns;
    std::array<std::uint8_t, kTextureSide> rows;
    sumPattern(columns, sine, p[0], p[1], p[2], p[3], kColumnSteps);
    sumPattern(rows, sine, p[4], p[5], p[6], p[7], kRowSteps);

    // The column write and the row addition folded into one pass over the texture.
    for (std::size_t y = 0; y < kTextureSide; ++y) {
        std::uint8_t* texel = texture.data() + y * kTextureSide;
        const std::uint8_t rowValue = rows[y];
        for (std::size_t x = 0; x < kTextureSide; ++x) {
            texel[x] = static_cast<std::uint8_t>(columns[x] + rowValue);
        }
    }

    // After 256 steps the row phases are back where they started, at P7 and P8.
    const TunnelOffsets offsets{p[6], p[7]};
    advancePlasmaPhases(phases);
    return offsets;
}

void advancePlasmaPhases(PlasmaPhases& phases) {
    for (std::size_t i = 0; i < phases.p.size(); ++i) {
        phases.p[i] = static_cast<std::uint8_t>(phases.p[i] + kFrameSteps[i]);
    }
}

}  // namespace tav0lin
