#pragma once

#include <cstdint>
#include <span>

namespace tav0lin {

// The built-in tune, for a board without a tune of its own: a RAD 1.0 module, built by
// tav0lin-compose from data/tune.score.
std::span<const std::uint8_t> storedTune();

}  // namespace tav0lin
