#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace tav0lin {

// Writes side x side 0xAARRGGBB pixels as an 8-bit RGBA PNG. Returns an error message, or
// nothing on success.
std::optional<std::string> writeIconPng(std::FILE* file, std::span<const std::uint32_t> pixels,
                                        int side);

}  // namespace tav0lin
