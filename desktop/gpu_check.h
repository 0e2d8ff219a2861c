#pragma once

#include <SDL.h>

#include <optional>
#include <string_view>

namespace tav0lin {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU: Mesa's llvmpipe,
// softpipe and swrast, Microsoft's basic render driver, Windows' and Apple's generic ones.
bool isSoftwareRasteriser(std::string_view glRenderer);

// For a window on X11, whether its server offers direct rendering to the clients (DRI2, DRI3,
// or NVIDIA's own GLX), without which OpenGL there runs in a software rasteriser; asked of the
// server, without loading OpenGL. Empty for windows elsewhere.
std::optional<bool> xServerOffersGpuRendering(SDL_Window* window);

}  // namespace tav0lin
