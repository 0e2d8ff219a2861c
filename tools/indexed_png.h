#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin {

// The shape of a pixel as a PNG's pHYs chunk gives it: pixels per unit across and down, the unit
// the metre or, for an aspect ratio alone, unknown.
struct PixelAspect {
    std::uint32_t perUnitAcross = 0;
    std::uint32_t perUnitDown = 0;
    bool inMetres = false;
    bool operator==(const PixelAspect&) const = default;
};

// The 320x200 picture fills a 4:3 screen, so its pixels are 1.2 times as tall as wide: six to a
// unit across, five down.
inline constexpr PixelAspect kScreenPixelAspect{6, 5, false};

// A 320x200 picture of palette indices with its palette, and its pHYs chunk when it has one.
struct IndexedImage {
    Plane indices{};
    Palette palette{};
    std::optional<PixelAspect> pixelAspect;
};

// Writes an 8-bit indexed PNG whose colour table is the palette scaled to 8-bit components, with
// the screen's pixel aspect, so viewers that honour it show the picture 4:3. Returns an error
// message, or nothing on success. Writes to an open file; the caller makes the file appear
// atomically.
std::optional<std::string> writeIndexedPng(std::FILE* file, const Plane& indices,
                                           const Palette& palette);

// Reads back a 320x200 8-bit indexed PNG; the palette comes back in 8-bit components.
std::optional<IndexedImage> readIndexedPng(const std::filesystem::path& path, std::string& error);

}  // namespace tav0lin
