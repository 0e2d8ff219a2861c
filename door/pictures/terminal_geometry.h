#pragma once

namespace tav0lin::door {

// What a caller's terminal reports about itself: its text grid and, for terminals that draw
// pixels, the size of that grid in pixels (0 when the terminal did not say).
struct TerminalGeometry {
    int columns = 80;
    int rows = 25;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

}  // namespace tav0lin::door
