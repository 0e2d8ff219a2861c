/*
 * Feeds hand-built SDL events to SdlInput and checks what comes out: the display action that
 * handleEvent returns, the latest scan code, the queued keystrokes and the shutdown flag. The
 * events are passed straight to handleEvent, so no window is opened and SDL's own event queue
 * plays no part. Both tests walk a table of cases and build a new SdlInput for each, so a key held
 * in one case cannot affect the next.
 */
#include "desktop/sdl_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tav0lin {
namespace {

struct KeyEvent {
    Uint32 type;
    SDL_Scancode scancode;
    Uint16 modifiers = KMOD_NONE;
    Uint8 repeat = 0;
};

SDL_Event keyEvent(const KeyEvent& key) {
    SDL_Event event{};
    event.type = key.type;
    event.key.type = key.type;
    event.key.state = key.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = key.repeat;
    event.key.keysym.scancode = key.scancode;
    event.key.keysym.mod = key.modifiers;
    return event;
}

struct FullscreenKeyCase {
    const char* what;
    std::vector<KeyEvent> events;
    int toggles;
    // What reaches the keyboard controller and the BIOS queue.
    std::uint8_t latestScanCode;
    // Holds nullopt when the queue must stay empty. A case can expect one keystroke at most, since
    // the loop takes a second time and wants nothing.
    std::optional<Keystroke> keystroke;
};

// The fullscreen keys switch once per press, auto-repeat or not, and the keyboard never sees
// them, not even the release of an Enter whose press had Alt held; every other Enter does.
TEST(SdlInput, FullscreenKeysSwitchOncePerPressAndNeverReachTheKeyboard) {
    const FullscreenKeyCase cases[] = {
        {"F11 held",
         {{SDL_KEYDOWN, SDL_SCANCODE_F11},
          {SDL_KEYDOWN, SDL_SCANCODE_F11, KMOD_NONE, 1},
          {SDL_KEYUP, SDL_SCANCODE_F11}},
         1,
         0,
         std::nullopt},
        {"Alt+Enter held, released after Alt",
         {{SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT},
          {SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT, 1},
          {SDL_KEYUP, SDL_SCANCODE_RETURN}},
         1,
         0,
         std::nullopt},
        {"Alt+keypad Enter",
         {{SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, KMOD_RALT},
          {SDL_KEYUP, SDL_SCANCODE_KP_ENTER, KMOD_RALT}},
         1,
         0,
         std::nullopt},
        {"Alt+Enter, then Enter alone",
         {{SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT},
          {SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT},
          {SDL_KEYDOWN, SDL_SCANCODE_RETURN},
          {SDL_KEYUP, SDL_SCANCODE_RETURN}},
         1,
         0x1C | kScanReleaseBit,
         Keystroke{0x1C0D}},
        {"Enter, with Alt pressed before its release",
         {{SDL_KEYDOWN, SDL_SCANCODE_RETURN}, {SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT}},
         0,
         0x1C | kScanReleaseBit,
         Keystroke{0x1C0D}},
    };
    for (const FullscreenKeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        SdlInput input;
        int toggles = 0;
        for (const KeyEvent& key : c.events) {
            // The comparison adds 0 or 1, so toggles counts the events that asked for a switch.
            // "F11 held" has three events and must give 1 + 0 + 0.
            toggles +=
                input.handleEvent(keyEvent(key)) == SdlInput::DisplayAction::kToggleFullscreen;
        }
        EXPECT_EQ(toggles, c.toggles);
        EXPECT_EQ(input.latestScanCode(), c.latestScanCode);
        EXPECT_EQ(input.takeKeystroke(), c.keystroke);
        // An Enter that was queued twice, by its press and again by its release, would show here.
        EXPECT_EQ(input.takeKeystroke(), std::nullopt);
    }
}

TEST(SdlInput, QuitAndTheWindowsCloseButtonRequestShutdownOtherWindowEventsDoNot) {
    struct Case {
        const char* what;
        Uint32 type;
        SDL_WindowEventID windowEvent;
        bool shutdown;
    };
    const Case cases[] = {
        {"quit", SDL_QUIT, SDL_WINDOWEVENT_NONE, true},
        {"close button", SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, true},
        {"exposed", SDL_WINDOWEVENT, SDL_WINDOWEVENT_EXPOSED, false},
        {"focus lost", SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_LOST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SdlInput input;
        SDL_Event event{};
        event.type = c.type;
        // SDL stores the window event's id in a byte, hence the cast. The quit case has no window
        // event and carries SDL_WINDOWEVENT_NONE.
        event.window.event = static_cast<Uint8>(c.windowEvent);
        EXPECT_EQ(input.handleEvent(event), SdlInput::DisplayAction::kNone);
        EXPECT_EQ(input.shutdownRequested(), c.shutdown);
    }
}

}  // namespace
}  // namespace tav0lin
