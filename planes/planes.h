#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tav0lin {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr std::size_t kPlaneBytes = std::size_t{kScreenWidth} * kScreenHeight;
inline constexpr std::size_t kWindowBytes = 65'536;
inline constexpr std::size_t kTextureBytes = 65'536;

// 320x200 palette indices, row-major, offset = y * 320 + x.
using Plane = std::array<std::uint8_t, kPlaneBytes>;
// 64 KB addressed by 16-bit offsets: a Plane followed by a 1,536-byte scratch tail.
using PlaneWindow = std::array<std::uint8_t, kWindowBytes>;
// 256x256 texels, texel (row, column) at row * 256 + column.
using Texture = std::array<std::uint8_t, kTextureBytes>;

constexpr std::size_t pixelOffset(int x, int y) {
    return static_cast<std::size_t>(y * kScreenWidth + x);
}

}  // namespace tav0lin
