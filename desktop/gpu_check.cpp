/*
 * Tells in two independent ways whether OpenGL is likely to run on the CPU: by searching a
 * renderer string for known software names, or by asking an X11 server for its direct rendering
 * extensions.
 */
#include "desktop/gpu_check.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tav0lin {

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool isSoftwareRasteriser(std::string_view glRenderer) {
    constexpr std::string_view kSoftwareNames[] = {
        "llvmpipe",
        "softpipe",
        "swrast",
        "software rasterizer",
        "basic render driver",
        "gdi generic",
        "apple software renderer",
    };
    // The names in the table must be lower case for this to work: "GDI Generic" becomes "gdi
    // generic" and matches.
    const std::string lower = lowerCase(glRenderer);
    return std::any_of(
        std::begin(kSoftwareNames), std::end(kSoftwareNames),
        [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

std::optional<bool> xServerOffersGpuRendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL checks this version to learn which layout of the struct the caller uses, so it is set
    // before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_FALSE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0;
        int firstEvent = 0;
        int firstError = 0;
        if (XQueryExtension(info.info.x11.display, extension, &opcode, &firstEvent, &firstError)) {
            return true;
        }
    }
    return false;
}

}  // namespace tav0lin
