#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "machine/pc_keyboard.h"

namespace tav0lin {

// A key as a PC keyboard reports it: its set-1 make code, and whether an 0xE0 prefix comes
// first. The prefix is never the last byte sent, so the latest scan code is the make code.
struct SetOneKey {
    std::uint8_t code;
    bool extended;
};

// The set-1 key at the same place on the keyboard; none for keys a PC keyboard lacks.
std::optional<SetOneKey> setOneKey(SDL_Scancode scancode);

KeyModifiers keyModifiers(std::uint16_t sdlModifiers);

}  // namespace tav0lin
