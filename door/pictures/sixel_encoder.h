#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "door/pictures/terminal_geometry.h"
#include "tables/palette.h"
#include "tables/planes.h"

namespace tav0lin::door {

// Where a sixel picture goes. The picture's pixels are 1.2 times as tall as wide (320x200 shown
// at 4:3), so a picture pixel becomes a block of scaleX x scaleY terminal pixels with
// scaleY = round(1.2 * scaleX): 1x1, 2x2, 3x4, 4x5, 5x6 (exact), 6x7... The largest scaleX whose
// picture fits is taken. The picture is centred on whole cells above the bottom text row, which it
// never reaches: a sixel ending on the bottom row scrolls the screen.
struct SixelLayout {
    int scaleX = 1;
    int scaleY = 1;
    int column = 0;  // the picture's top-left cell, 0-based
    int row = 0;
    int width = 0;  // in terminal pixels
    int height = 0;
};

inline constexpr int kMaxSixelScaleX = 8;

// Nothing when the terminal gave no pixel size or the picture does not fit even at 1x1.
std::optional<SixelLayout> sixelLayout(const TerminalGeometry& geometry);

struct SixelOptions {
    // For terminals whose colour registers do not outlast an image: define them in every frame.
    bool paletteEveryFrame = false;
};

inline constexpr int kSixelBandRows = 6;

struct SixelEncoder {
    SixelLayout layout{};
    SixelOptions options{};
    // Each colour register as sixel defines it: red, green, blue in percent.
    std::array<std::array<std::uint8_t, 3>, kPaletteEntries> registerPercent{};
    bool registersDefined = false;
    // One band's sixel bits per colour and source column; kept all zero between bands.
    std::array<std::uint8_t, kPaletteEntries * kScreenWidth> bandBits{};
    std::array<std::uint8_t, kPaletteEntries> inBand{};
    std::array<std::uint16_t, kPaletteEntries> firstColumn{};
    std::array<std::uint16_t, kPaletteEntries> lastColumn{};
    std::array<std::uint8_t, kPaletteEntries> bandColours{};
    std::vector<std::uint8_t> output;
};

// Reserves the output for the worst frame at this layout; the encoder is large, keep it on the
// heap.
void startSixelEncoder(SixelEncoder& encoder, const SixelLayout& layout, const Palette& palette,
                       SixelOptions options = {});

// The bytes that show the frame: the cursor to the picture's corner, then one sixel image with
// raster attributes; the colour registers only in the first frame after start or
// forgetSixelRegisters (and every frame with paletteEveryFrame). The span lives until the next
// call.
std::span<const std::uint8_t> encodeSixelFrame(SixelEncoder& encoder, const Plane& frame);

// After the terminal was reset or its registers changed: define them again with the next frame.
void forgetSixelRegisters(SixelEncoder& encoder);

// The percent sixel gives a colour register component: componentTo8Bit of the 6-bit component,
// scaled to 0..100 and rounded.
constexpr std::uint8_t sixelPercent(std::uint8_t component) {
    return static_cast<std::uint8_t>((componentTo8Bit(component) * 100 + 127) / 255);
}

}  // namespace tav0lin::door
