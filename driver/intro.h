#pragma once

#include <cstdint>

#include "machine/platform.h"

namespace tav0lin {

// Start-up, the frame loop until Esc, shutdown and the farewell. Returns the exit status: 0, or
// 1 when the farewell could not be written, with one line on standard error saying why.
int runIntro(Platform& platform, std::uint16_t seed);

}  // namespace tav0lin
