#pragma once

namespace tav0lin {

// Sizes, places and areas on the screen, in pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// What the window manager adds around a window.
struct WindowFrame {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// The first window is never smaller than the picture once over in its 4:3 shape.
inline constexpr WindowSize kSmallestWindow{320, 240};

// Whether the window with its frame fits in the usable area.
bool windowFits(WindowSize size, const PixelRect& usable, const WindowFrame& frame);

// The first window's size, without --window: the largest 4:3 size, its width and height both
// even, whose window with its frame fits the usable area; kSmallestWindow where none does.
WindowSize chooseWindowSize(const PixelRect& usable, const WindowFrame& frame);

// Where a window of this size goes so that it and its frame are centred in the usable area;
// when they do not fit, the frame's top left stays inside it.
PixelPoint centreWindow(WindowSize size, const PixelRect& usable, const WindowFrame& frame);

// Where the picture goes in a window of this many pixels: as large as fits, centred, in the
// 4:3 shape it had on a CRT, with the rest of the window left black.
PixelRect fitPicture(int windowWidth, int windowHeight);

}  // namespace tav0lin
