#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tables/palette.h"
#include "tables/planes.h"

namespace tav0lin {

// A 320x200 picture of palette indices with its 6-bit palette.
struct IndexedImage {
    Plane indices{};
    Palette palette{};
};

// Writes an 8-bit indexed PNG whose colour table is the palette scaled to 8-bit components.
// Returns an error message, or nothing on success. Writes to an open file; the caller makes
// the file appear atomically.
std::optional<std::string> writeIndexedPng(std::FILE* file, const Plane& indices,
                                           const Palette& palette);

// Reads back a 320x200 8-bit indexed PNG; the palette comes back in 8-bit components.
std::optional<IndexedImage> readIndexedPng(const std::filesystem::path& path, std::string& error);

}  // namespace tav0lin
