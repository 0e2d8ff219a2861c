/*
 * Fits the picture by height first, and by width only where the columns run out, then centres it
 * in the space left.
 */
#include "door/pictures/cell_layout.h"

#include <algorithm>

namespace tav0lin::door {
TextLayout textLayout(const TerminalGeometry& geometry, bool keepBottomRowFree) {
    const int rowsAvailable =
        std::min(kMaxPictureRows, geometry.rows - (keepBottomRowFree ? 1 : 0));
    const int columnsAvailable = std::min(kMaxPictureColumns, geometry.columns - 1);
    if (rowsAvailable < 1 || columnsAvailable < 1) {
        return {};
    }
    int rows = rowsAvailable;
    int columns = rows * 8 / 3;
    if (columns > columnsAvailable) {
        columns = columnsAvailable;
        // Adding 4 rounds to nearest: 131 columns give 397 / 8 = 49 rows.
        rows = std::clamp((columns * 3 + 4) / 8, 1, rowsAvailable);
    }
    return {(geometry.columns - columns) / 2, (rowsAvailable - rows) / 2, columns, rows};
}

}  // namespace tav0lin::door
