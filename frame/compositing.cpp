#include "frame/compositing.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tav0lin {

static_assert(std::endian::native == std::endian::little,
              "the overlay's four-byte addition reads groups as little-endian numbers");

void renderTunnel(Plane& frame, const Texture& texture, const TunnelTables& tables,
                  TunnelOffsets offsets) {
    // The byte additions run over a short run of pixels at a time, where the compiler can do
    // them in vector registers; the texel reads that follow are the loop's real cost.
    constexpr std::size_t kRun = 256;
    static_assert(kPlaneBytes % kRun == 0);
    for (std::size_t start = 0; start < kPlaneBytes; start += kRun) {
        std::array<std::uint16_t, kRun> texel;
        for (std::size_t i = 0; i < kRun; ++i) {
            const auto row =
                static_cast<std::uint8_t>(tables.distance[start + i] + offsets.distance);
            const auto column = static_cast<std::uint8_t>(tables.angle[start + i] + offsets.angle);
            texel[i] = static_cast<std::uint16_t>(row << 8 | column);
        }
        for (std::size_t i = 0; i < kRun; ++i) {
            frame[start + i] = texture[texel[i]];
        }
    }
}

void addOverlay(Plane& frame, const Plane& overlay) {
    constexpr std::size_t kGroupBytes = 4;
    // Adding a group of zeros leaves the frame as it was, so every group is added: without a
    // test per group the loop becomes a few vector additions, far cheaper than the branch.
    for (std::size_t at = 0; at < kPlaneBytes; at += kGroupBytes) {
        std::uint32_t add;
        std::memcpy(&add, overlay.data() + at, kGroupBytes);
        std::uint32_t sum;
        std::memcpy(&sum, frame.data() + at, kGroupBytes);
        sum += add;
        std::memcpy(frame.data() + at, &sum, kGroupBytes);
    }
}

}  // namespace tav0lin
