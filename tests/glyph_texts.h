#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/glyph_text.h"

namespace tav0lin::testing_tools {

// Encodes readable text at compile time; the string's NUL becomes the end-of-text byte.
template <std::size_t N>
consteval std::array<std::uint8_t, N> glyphText(const char (&text)[N]) {
    std::array<std::uint8_t, N> encoded{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        encoded[i] = glyphByte(text[i]);
    }
    encoded[N - 1] = kEndOfText;
    return encoded;
}

}  // namespace tav0lin::testing_tools
