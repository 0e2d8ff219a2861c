#pragma once

#include "planes/planes.h"

namespace tav0lin {

inline constexpr int kTunnelCentreX = 160;
inline constexpr int kTunnelCentreY = 100;

// Polar coordinates of every pixel about the tunnel's centre, one byte each.
struct TunnelTables {
    Plane distance;  // rounded distance, 0..189
    Plane angle;     // 256 units a turn, 0 pointing right, growing clockwise on screen
};

void buildTunnelTables(TunnelTables& tables);

}  // namespace tav0lin
