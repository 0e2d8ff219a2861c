#pragma once

#include "driver/icon.h"

namespace tav0lin {

// The icon tile, made at build time by tav0lin-icons.
extern const IconTile kWindowIcon;

}  // namespace tav0lin
