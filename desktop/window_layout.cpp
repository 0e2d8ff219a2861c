#include "desktop/window_layout.h"

#include <algorithm>

#include "planes/planes.h"

namespace tav0lin {

namespace {

// On a CRT the 200 lines filled a 4:3 screen, so the picture is as tall as 240 square pixels.
constexpr int kPictureShapeWidth = kScreenWidth;
constexpr int kPictureShapeHeight = 240;

}  // namespace

bool windowFits(WindowSize size, const PixelRect& usable, const WindowFrame& frame) {
    return size.width + frame.left + frame.right <= usable.width &&
           size.height + frame.top + frame.bottom <= usable.height;
}

WindowSize chooseWindowSize(const PixelRect& usable, const WindowFrame& frame) {
    // A 4:3 window is 4k by 3k pixels; an even k makes both sides even.
    const int widthUnits = (usable.width - frame.left - frame.right) / 4;
    const int heightUnits = (usable.height - frame.top - frame.bottom) / 3;
    int units = std::min(widthUnits, heightUnits);
    units -= units % 2;
    if (4 * units < kSmallestWindow.width) {
        return kSmallestWindow;
    }
    return {4 * units, 3 * units};
}

PixelPoint centreWindow(WindowSize size, const PixelRect& usable, const WindowFrame& frame) {
    const int outerWidth = size.width + frame.left + frame.right;
    const int outerHeight = size.height + frame.top + frame.bottom;
    return {usable.x + std::max(0, (usable.width - outerWidth) / 2) + frame.left,
            usable.y + std::max(0, (usable.height - outerHeight) / 2) + frame.top};
}

PixelRect fitPicture(int windowWidth, int windowHeight) {
    int width = windowWidth;
    int height = windowHeight;
    if (windowWidth * kPictureShapeHeight > windowHeight * kPictureShapeWidth) {
        width = windowHeight * kPictureShapeWidth / kPictureShapeHeight;
    } else {
        height = windowWidth * kPictureShapeHeight / kPictureShapeWidth;
    }
    return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
}

}  // namespace tav0lin
