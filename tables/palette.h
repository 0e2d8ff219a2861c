#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tav0lin {

inline constexpr std::size_t kPaletteEntries = 256;
inline constexpr std::uint8_t kMaxComponent = 63;  // the VGA DAC takes 6-bit components

// 256 entries of red, green, blue in index order.
using Palette = std::array<std::uint8_t, kPaletteEntries * 3>;

extern const Palette kPalette;

// Sets every display palette entry in ascending order, giving the index before each one.
template <typename SetPaletteEntry>
void loadPalette(SetPaletteEntry&& setPaletteEntry) {
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        setPaletteEntry(static_cast<std::uint8_t>(index), kPalette[index * 3],
                        kPalette[index * 3 + 1], kPalette[index * 3 + 2]);
    }
}

// What a VGA DAC does with a 6-bit component on an 8-bit display: 0 -> 0, 63 -> 255.
constexpr std::uint8_t componentTo8Bit(std::uint8_t component) {
    return static_cast<std::uint8_t>((component * 255 + kMaxComponent / 2) / kMaxComponent);
}

}  // namespace tav0lin
