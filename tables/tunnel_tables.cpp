/*
 * Turns each screen pixel into a byte of distance and a byte of angle about the tunnel's centre,
 * for lookup by pixel offset.
 */
#include "tables/tunnel_tables.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tav0lin {

void buildTunnelTables(TunnelTables& tables) {
    std::size_t o = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x, ++o) {
            const int dx = x - kTunnelCentreX;
            const int dy = y - kTunnelCentreY;
            const int squared = dx * dx + dy * dy;
            // nearbyint rounds to nearest, ties to even; the low byte wraps negative angles.
            const auto distance = static_cast<long>(std::nearbyint(std::sqrt(squared)));
            const auto angle =
                static_cast<long>(std::nearbyint(std::atan2(dy, dx) * 128.0 / std::numbers::pi));
            tables.distance[o] = static_cast<std::uint8_t>(distance & 0xFF);
            // Straight up, atan2 gives a quarter turn below zero, -64, which is stored as 192.
            tables.angle[o] = static_cast<std::uint8_t>(angle & 0xFF);
        }
    }
}

}  // namespace tav0lin
