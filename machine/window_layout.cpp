/*
 * Window geometry in three independent steps: pick a size from a table, place it in the usable
 * area, and fit the 4:3 picture inside it. The frame's borders count towards the space a window
 * takes.
 */
#include "machine/window_layout.h"

#include <algorithm>
#include <iterator>

#include "tables/planes.h"

namespace tav0lin {

namespace {

// On a CRT the 200 lines filled a 4:3 screen, so the picture is as tall as 240 square pixels.
constexpr int kPictureShapeWidth = kScreenWidth;
constexpr int kPictureShapeHeight = 240;

}  // namespace

WindowSize chooseWindowSize(const PixelRect& usable, const WindowFrame& frame) {
    for (const WindowSize size : kWindowSizes) {
        if (size.width + frame.left + frame.right <= usable.width &&
            size.height + frame.top + frame.bottom <= usable.height) {
            return size;
        }
    }
    // When not even one size fits, the table's last entry is used regardless.
    return std::end(kWindowSizes)[-1];
}

PixelPoint centreWindow(WindowSize size, const PixelRect& usable, const WindowFrame& frame) {
    const int outerWidth = size.width + frame.left + frame.right;
    const int outerHeight = size.height + frame.top + frame.bottom;
    // A window larger than the area starts at its top left instead of a negative offset. The
    // result is the corner inside the frame.
    return {usable.x + std::max(0, (usable.width - outerWidth) / 2) + frame.left,
            usable.y + std::max(0, (usable.height - outerHeight) / 2) + frame.top};
}

PixelRect fitPicture(int windowWidth, int windowHeight) {
    int width = windowWidth;
    int height = windowHeight;
    // Cross-multiplied to compare shapes without division: 1920x1080 is too wide, so the picture
    // becomes 1440x1080, 240 pixels in from the left.
    if (windowWidth * kPictureShapeHeight > windowHeight * kPictureShapeWidth) {
        width = windowHeight * kPictureShapeWidth / kPictureShapeHeight;
    } else {
        height = windowWidth * kPictureShapeHeight / kPictureShapeWidth;
    }
    return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

}  // namespace tav0lin
