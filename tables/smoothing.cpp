/*
 * Blurs a byte buffer in place, with the caller's wrap function deciding where neighbour offsets
 * beyond the buffer lead.
 */
#include "tables/smoothing.h"

#include <cstdint>

namespace tav0lin {

namespace {

template <typename Buffer, typename Wrap>
void smoothRange(Buffer& bytes, std::size_t first, std::size_t end, Wrap wrap) {
    constexpr std::size_t row = kScreenWidth;
    for (std::size_t o = first; o < end; ++o) {
        const unsigned sum = unsigned{bytes[wrap(o - row)]} + unsigned{bytes[wrap(o + row)]} +
                             unsigned{bytes[wrap(o - 1)]} + unsigned{bytes[wrap(o + 1)]};
        bytes[o] = static_cast<std::uint8_t>(sum / 4);
    }
}

}  // namespace

void smoothWindow(PlaneWindow& window) {
    // Offset 0 minus 320 wraps in size_t, and the modulo brings it to 65,216, since 65,536 divides
    // the range of size_t.
    smoothRange(window, 0, kWindowBytes, [](std::size_t o) { return o % kWindowBytes; });
}

void smoothBand(Plane& plane) {
    smoothRange(plane, kBandSmoothFirst, kBandSmoothEnd, [](std::size_t o) { return o; });
}

}  // namespace tav0lin
