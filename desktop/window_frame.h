#pragma once

#include <SDL.h>

#include <chrono>
#include <optional>

#include "desktop/window_layout.h"

namespace tav0lin {

// For a window on X11 not yet shown, the frame its window manager will put around it, asked for
// with _NET_REQUEST_FRAME_EXTENTS so that the window is sized and placed before anyone sees it.
// Empty for windows elsewhere, where the window manager does not offer it, or when it does not
// answer within the wait.
std::optional<WindowFrame> requestWindowFrame(SDL_Window* window, std::chrono::milliseconds wait);

}  // namespace tav0lin
