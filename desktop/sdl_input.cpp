/*
 * Sorts SDL events into key changes for the keyboard state, a close request that stays set once
 * made, and a count of presses. Fullscreen is not switched here: the returned action leaves that
 * to the caller. Nothing here polls SDL, so this state moves on only as events are passed in.
 */
#include "desktop/sdl_input.h"

#include "desktop/sdl_keys.h"

namespace tav0lin {

SdlInput::DisplayAction SdlInput::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: closeRequested_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                closeRequested_ = true;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return handleKey(event.key);
        case SDL_MOUSEBUTTONDOWN: ++presses_; break;
        default: break;
    }
    return DisplayAction::kNone;
}

bool SdlInput::shutdownRequested() const {
    return closeRequested_ || StopSignals::received() != 0;
}

SdlInput::DisplayAction SdlInput::handleKey(const SDL_KeyboardEvent& key) {
    const bool pressed = key.type == SDL_KEYDOWN;
    const SDL_Scancode scancode = key.keysym.scancode;
    const bool firstPress = pressed && key.repeat == 0;
    if (scancode == SDL_SCANCODE_F11) {
        return firstPress ? DisplayAction::kToggleFullscreen : DisplayAction::kNone;
    }
    if (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) {
        // Repeats of a held Alt+Enter are kept from the keyboard too, but only the first press
        // toggles.
        if (pressed && (key.keysym.mod & KMOD_ALT) != 0) {
            swallowEnterRelease_ = true;
            return firstPress ? DisplayAction::kToggleFullscreen : DisplayAction::kNone;
        }
        // Alt may be let go before Enter, so the flag, not the modifier, identifies this release.
        if (!pressed && swallowEnterRelease_) {
            swallowEnterRelease_ = false;
            return DisplayAction::kNone;
        }
    }
    // Counted before the lookup, so a key without a set-1 code counts too.
    if (firstPress) {
        ++presses_;
    }
    const std::optional<SetOneKey> pcKey = setOneKey(scancode);
    if (!pcKey) {
        return DisplayAction::kNone;
    }
    if (pressed) {
        keyboard_.keyPressed(
            pcKey->code, biosKeystroke(pcKey->code, pcKey->extended, keyModifiers(key.keysym.mod)));
    } else {
        keyboard_.keyReleased(pcKey->code);
    }
    return DisplayAction::kNone;
}

}  // namespace tav0lin
