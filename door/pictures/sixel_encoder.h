#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "door/protocol/terminal_geometry.h"
#include "planes/planes.h"
#include "tables/palette.h"

namespace tav0lin::door {

// Where a sixel picture goes. The picture's pixels are 1.2 times as tall as wide (320x200 shown
// at 4:3), so a picture pixel becomes a block of scaleX x scaleY terminal pixels with
// scaleY = round(1.2 * scaleX): 1x1, 2x2, 3x4, 4x5, 5x6 (exact), 6x7... The largest scaleX whose
// picture fits is taken. The picture is centred on whole cells above the bottom text row, which it
// never reaches: a sixel ending on the bottom row scrolls the screen.
//
// A terminal that zooms sixels itself by the raster attributes' aspect (CTerm) is sent the
// picture at 1x1 with a zoom of Pan = Pad = zoom: the bytes of the small picture for the whole
// screen. It draws in sixel display mode, from the page's top left, and refuses a band that would
// end past the page's bottom, drawing it over the band above: so the image has whole bands that
// fit, the picture's rows firstRow .. firstRow + height - 1, centred (198 of 200 on 640x400,
// 192 on SyncTERM's 640x384 with its status line).
struct SixelLayout {
    int scaleX = 1;
    int scaleY = 1;
    int column = 0;  // the picture's top-left cell, 0-based
    int row = 0;
    int width = 0;  // in the image's pixels, before the terminal's zoom
    int height = 0;
    int zoom = 1;
    int firstRow = 0;
};

inline constexpr int kMaxSixelScaleX = 8;

// Nothing when the terminal gave no pixel size or the picture does not fit even at 1x1.
std::optional<SixelLayout> sixelLayout(const TerminalGeometry& geometry);

// The most of the picture's rows a zoomed layout leaves out: a tenth.
inline constexpr int kMostRowsLeftOut = kScreenHeight / 10;

// For a terminal that zooms: the largest zoom of at least 2 whose bands fit the page, leaving
// out at most kMostRowsLeftOut rows; nothing when none does.
std::optional<SixelLayout> zoomedSixelLayout(const TerminalGeometry& geometry);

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
};

// The encoder is large, keep it on the heap.
void startSixelEncoder(SixelEncoder& encoder, const SixelLayout& layout, const Palette& palette,
                       SixelOptions options = {});

// The most bytes encodeSixelFrame appends at this layout: reserve them once.
std::size_t sixelFrameBytesBound(const SixelLayout& layout);

// Appends the bytes that show the frame: the cursor to the picture's corner, then one sixel
// image with raster attributes; the colour registers only in the first frame after start or
// forgetSixelRegisters (and every frame with paletteEveryFrame).
void encodeSixelFrame(SixelEncoder& encoder, const Plane& frame, std::vector<std::uint8_t>& out);

// After the terminal was reset or its registers changed: define them again with the next frame.
void forgetSixelRegisters(SixelEncoder& encoder);

// The percent sixel gives a colour register component: componentTo8Bit of the 6-bit component,
// scaled to 0..100 and rounded.
constexpr std::uint8_t sixelPercent(std::uint8_t component) {
    return static_cast<std::uint8_t>((componentTo8Bit(component) * 100 + 127) / 255);
}

}  // namespace tav0lin::door
