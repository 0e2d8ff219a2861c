#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tav0lin {

// A byte string in the intro's own encoding, ended by kEndOfText.
using GlyphText = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kEndOfText = 0xFF;
inline constexpr std::uint8_t kSpace = 0x20;
inline constexpr std::uint8_t kLineBreak = 0x0D;
inline constexpr std::uint8_t kFirstGlyphByte = 0x61;
inline constexpr int kGlyphCount = 41;

// The glyph bytes run on past 'z' in ASCII order: the digits and punctuation that follow it
// in the font are reached through bytes that mean something else in ASCII. Nothing for a
// character the font does not have.
constexpr std::optional<std::uint8_t> glyphByteOf(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint8_t>(c);
    }
    if (c >= '1' && c <= '9') {
        return static_cast<std::uint8_t>(0x81 + (c - '1'));
    }
    switch (c) {
        case ' ': return kSpace;
        case '\r': return kLineBreak;
        case '0': return 0x7B;
        case ':': return 0x7C;
        case '-': return 0x7D;
        case '/': return 0x7E;
        case '(': return 0x7F;
        case ')': return 0x80;
        default: return std::nullopt;
    }
}

// The character a glyph byte draws, lower case; '?' for a byte that is no glyph.
constexpr char characterOfGlyph(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') {
        return static_cast<char>(byte);
    }
    if (byte >= 0x81 && byte <= 0x89) {
        return static_cast<char>('1' + (byte - 0x81));
    }
    switch (byte) {
        case kSpace: return ' ';
        case 0x7B: return '0';
        case 0x7C: return ':';
        case 0x7D: return '-';
        case 0x7E: return '/';
        case 0x7F: return '(';
        case 0x80: return ')';
        default: return '?';
    }
}

// Never defined nor constant: calling it stops the build with its name in the message.
void characterHasNoGlyph();

consteval std::uint8_t glyphByte(char c) {
    const auto byte = glyphByteOf(c);
    if (!byte) {
        characterHasNoGlyph();
    }
    return *byte;
}

}  // namespace tav0lin
