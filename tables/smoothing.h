#pragma once

#include <cstddef>

#include "planes/planes.h"

namespace tav0lin {

inline constexpr std::size_t kBandSmoothFirst = pixelOffset(0, 101);
inline constexpr std::size_t kBandSmoothEnd = pixelOffset(0, 131);  // one past row 130

// Each byte becomes the mean of its four neighbours, in place and in ascending order, so the
// neighbours above and to the left have already been replaced. Offsets wrap at 65,536.
void smoothWindow(PlaneWindow& window);

// The same blur over rows 101..130 only; rows 100 and 131 are read but kept.
void smoothBand(Plane& plane);

}  // namespace tav0lin
