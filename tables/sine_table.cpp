#include "tables/sine_table.h"

#include <cmath>
#include <numbers>

namespace tav0lin {

namespace {
constexpr int kFirstIndex = 0;
constexpr double kStepsPerHalfTurn = 128.0;
constexpr double kAmplitude = 256.0;
}  // namespace

void buildSineTable(SineTable& table) {
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const double angle = (kFirstIndex + i) * std::numbers::pi / kStepsPerHalfTurn;
        // nearbyint rounds to nearest, ties to even, as the FPU's default mode does.
        table[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::nearbyint(std::sin(angle) * kAmplitude));
    }
}

}  // namespace tav0lin
