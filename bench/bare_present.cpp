// The floor for the intro's first picture: SDL opens a window of the intro's default size (or
// full screen), and one 320x200 picture is scaled into the window's surface and presented, as
// the intro's window-surface path does. Prints the milliseconds from start to that present, as
// `tav0lin --stats` reports its first frame.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
// The largest 4:3 window (the picture's shape on the intro's screen) in the usable area.
constexpr int kShapeAcross = 4;
constexpr int kShapeDown = 3;

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const bool fullscreen = argc > 1 && std::strcmp(argv[1], "--fullscreen") == 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // As the intro: the window surface stays in memory, not in an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare_present: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Rect usable{};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int unit = std::min(usable.w / kShapeAcross, usable.h / kShapeDown);
    const int width = unit * kShapeAcross;
    const int height = unit * kShapeDown;
    SDL_Window* window = SDL_CreateWindow(
        "tav0lin-bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
        SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    SDL_Surface* surface = window == nullptr ? nullptr : SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        std::fprintf(stderr, "bare_present: %s\n", SDL_GetError());
        return 1;
    }
    static Uint8 picture[kPictureWidth * kPictureHeight];
    for (int i = 0; i < kPictureWidth * kPictureHeight; ++i) {
        picture[i] = static_cast<Uint8>(i);
    }
    // Nearest-neighbour into the middle of the surface, as large as fits in the picture's shape.
    const int scale = std::min(surface->w / kShapeAcross, surface->h / kShapeDown);
    const SDL_Rect area{(surface->w - scale * kShapeAcross) / 2,
                        (surface->h - scale * kShapeDown) / 2, scale * kShapeAcross,
                        scale * kShapeDown};
    auto* pixels = static_cast<Uint32*>(surface->pixels);
    const int pitch = surface->pitch / 4;
    for (int y = 0; y < area.h; ++y) {
        const Uint8* row = picture + (y * kPictureHeight / area.h) * kPictureWidth;
        for (int x = 0; x < area.w; ++x) {
            const Uint8 index = row[x * kPictureWidth / area.w];
            pixels[(area.y + y) * pitch + area.x + x] = 0xff000000u | index * 0x010101u;
        }
    }
    SDL_UpdateWindowSurfaceRects(window, &area, 1);
    const std::chrono::duration<double, std::milli> after =
        std::chrono::steady_clock::now() - started;
    std::printf("bare_present: first picture %.1f ms after start\n", after.count());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
