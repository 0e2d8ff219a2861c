#pragma once

#include <array>
#include <cstdint>

namespace tav0lin {

// One full period in 256 steps, amplitude 256.
using SineTable = std::array<std::int16_t, 256>;

void buildSineTable(SineTable& table);

}  // namespace tav0lin
