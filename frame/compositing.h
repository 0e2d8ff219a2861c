#pragma once

#include "frame/plasma.h"
#include "planes/planes.h"
#include "tables/tunnel_tables.h"

namespace tav0lin {

// Each pixel takes the texel at (distance + offset, angle + offset), both wrapping at 256.
void renderTunnel(Plane& frame, const Texture& texture, const TunnelTables& tables,
                  TunnelOffsets offsets);

// Adds the overlay onto the frame four bytes at a time as 32-bit little-endian numbers, so a
// pixel whose sum passes 255 carries into its right-hand neighbour within the group, and a
// carry out of the group's last byte is lost.
void addOverlay(Plane& frame, const Plane& overlay);

}  // namespace tav0lin
