#include "frame/compositing.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tav0lin {

static_assert(std::endian::native == std::endian::little,
              "the overlay's four-byte addition reads groups as little-endian numbers");

void renderTunnel(Plane& frame, const Texture& texture, const TunnelTables& tables,
                  TunnelOffsets offsets) {
    for (std::size_t o = 0; o < kPlaneBytes; ++o) {
        const auto row = static_cast<std::uint8_t>(tables.distance[o] + offsets.distance);
        const auto column = static_cast<std::uint8_t>(tables.angle[o] + offsets.angle);
        frame[o] = texture[static_cast<std::size_t>(row) << 8 | column];
    }
}

void addOverlay(Plane& frame, const Plane& overlay) {
    constexpr std::size_t kGroupBytes = 4;
    for (std::size_t group = kPlaneBytes / kGroupBytes; group-- > 0;) {
        const std::size_t at = group * kGroupBytes;
        std::uint32_t add;
        std::memcpy(&add, overlay.data() + at, kGroupBytes);
        if (add == 0) {
            continue;
        }
        std::uint32_t sum;
        std::memcpy(&sum, frame.data() + at, kGroupBytes);
        sum += add;
        std::memcpy(frame.data() + at, &sum, kGroupBytes);
    }
}

}  // namespace tav0lin
