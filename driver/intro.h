#pragma once

#include <cstdint>

#include "machine/platform.h"

namespace tav0lin {

// Start-up, the frame loop until Esc, shutdown and the farewell. Returns the exit status.
int runIntro(Platform& platform, std::uint16_t seed);

}  // namespace tav0lin
