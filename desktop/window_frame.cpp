/*
 * Asks an X11 window manager for a window's frame, then polls the window's property until it holds
 * four sides or the wait runs out. The root window's list of hints is read first, so a window
 * manager that does not list the request costs no wait. Xlib allocates what each property read
 * returns, so both readers copy out what they need and then free it.
 */
#include "desktop/window_frame.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>

namespace tav0lin {

namespace {

constexpr Uint32 kPollMilliseconds = 2;

// Whether the window manager lists the atom among the hints it supports.
bool windowManagerSupports(Display* display, Atom hint) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit items, so at most 4096 atoms are searched. A missing property still
    // returns Success, but with no data.
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                           &type, &format, &count, &remaining, &data) != Success ||
        data == nullptr) {
        return false;
    }
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    const bool found = format == 32 && std::find(atoms, atoms + count, hint) != atoms + count;
    XFree(data);
    return found;
}

// _NET_FRAME_EXTENTS as it stands on the window: left, right, top, bottom.
std::optional<WindowFrame> frameExtents(Display* display, Window window, Atom extents) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<WindowFrame> frame;
    // Anything but four 32-bit values counts as no answer yet, and the caller polls again.
    if (format == 32 && count == 4) {
        // Xlib hands 32-bit properties back as longs.
        const auto* sides = reinterpret_cast<const long*>(data);
        // The order changes here: 1, 2, 30, 4 on the window becomes top 30, left 1, bottom 4,
        // right 2.
        frame = WindowFrame{static_cast<int>(sides[2]), static_cast<int>(sides[0]),
                            static_cast<int>(sides[3]), static_cast<int>(sides[1])};
    }
    XFree(data);
    return frame;
}

}  // namespace

std::optional<WindowFrame> requestWindowFrame(SDL_Window* window, std::chrono::milliseconds wait) {
    SDL_SysWMinfo info;
    // SDL checks this version before it fills in the rest, so it is set before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_FALSE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    Display* display = info.info.x11.display;
    const Window xWindow = info.info.x11.window;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (!windowManagerSupports(display, request)) {
        return std::nullopt;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Xlib buffers requests; this one goes out before the wait begins to count.
    XFlush(display);
    const Uint64 giveUpAt = SDL_GetTicks64() + static_cast<Uint64>(wait.count());
    while (true) {
        if (const std::optional<WindowFrame> frame = frameExtents(display, xWindow, extents)) {
            return frame;
        }
        // Checked after the read, so even a wait of zero looks once.
        if (SDL_GetTicks64() >= giveUpAt) {
            return std::nullopt;
        }
        SDL_Delay(kPollMilliseconds);
    }
}

}  // namespace tav0lin
