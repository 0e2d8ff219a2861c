#pragma once

// The picture as JPEG XL for SyncTERM, which draws an inline JPEG XL (its DrawJXLBlob picture
// command) and zooms it by whole factors: a fraction of a sixel image's bytes for the same
// full-screen picture, encoded by libjxl.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "planes/planes.h"
#include "tables/palette.h"

struct JxlEncoderStruct;

namespace tav0lin::door {

// Where the picture goes on the terminal's screen, in the terminal's pixels. SyncTERM's pixels
// are the PC's, 1.2 times as tall as wide like the picture's, so a picture pixel is drawn as a
// square block of zoom x zoom. The largest zoom whose picture fits is taken; where the picture
// falls short of the next zoom by no more than kLargestShrink it is shrunk to reach it
// (SyncTERM with its status line, 640x384: 307x192 at 2x rather than 320x200 at 1x). The
// picture is centred across and at the top: SyncTERM clips nothing it need not.
struct JpegXlLayout {
    int width = kScreenWidth;  // the picture as encoded
    int height = kScreenHeight;
    int zoom = 1;
    int left = 0;
    int top = 0;
    bool operator==(const JpegXlLayout&) const = default;
};

// The most a picture is shrunk to be drawn at a larger zoom: a tenth.
inline constexpr double kLargestShrink = 0.1;
inline constexpr int kMaxJpegXlZoom = 8;

// Nothing when the screen is smaller than the picture even shrunk. Without zoom (a SyncTERM
// before CTerm 1.332) the picture is drawn at 1x.
std::optional<JpegXlLayout> jpegXlLayout(int screenWidth, int screenHeight, bool terminalZooms);

// libjxl's distance (0 for lossless) and effort (1 fastest). The default, distance 2 at effort
// 1, and lossless at effort 2 came from measuring the intro's frames (BM_DoorJpegXl in
// bench/door_bench.cpp): docs/door.md has the bytes, the PSNR and the time of each.
struct JpegXlQuality {
    float distance = 0.0f;
    int effort = 1;
    bool lossless() const { return distance == 0.0f; }
    bool operator==(const JpegXlQuality&) const = default;
};
inline constexpr JpegXlQuality kJpegXlLosslessQuality{0.0f, 2};
inline constexpr JpegXlQuality kJpegXlDefaultQuality{2.0f, 1};

struct JpegXlEncoderDeleter {
    void operator()(JxlEncoderStruct* encoder) const;
};

// The encoder and its buffers, all obtained at start.
struct JpegXlEncoder {
    JpegXlLayout layout{};
    JpegXlQuality quality{};
    std::unique_ptr<JxlEncoderStruct, JpegXlEncoderDeleter> jxl;
    // Each palette entry as 8-bit RGB.
    std::array<std::array<std::uint8_t, 3>, kPaletteEntries> colours{};
    // The frame as RGB at 320x200, then shrunk across, then down (only when the layout shrinks).
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> across;
    std::vector<std::uint8_t> shrunk;
    // Per output column and row of a shrink: the first source column or row and the weight of
    // the next one in 256ths (a shrink by less than half covers at most two).
    std::vector<std::uint16_t> firstColumn;
    std::vector<std::uint8_t> nextColumnWeight;
    std::vector<std::uint16_t> firstRow;
    std::vector<std::uint8_t> nextRowWeight;
    std::vector<std::uint8_t> codestream;
};

void startJpegXlEncoder(JpegXlEncoder& encoder, const JpegXlLayout& layout, const Palette& palette,
                        JpegXlQuality quality);
// From the next frame on.
void setJpegXlPalette(JpegXlEncoder& encoder, const Palette& palette);
void setJpegXlQuality(JpegXlEncoder& encoder, JpegXlQuality quality);

// The frame's JPEG XL codestream; empty if libjxl failed. The span lives until the next call.
std::span<const std::uint8_t> encodeJpegXlCodestream(JpegXlEncoder& encoder, const Plane& frame);

// The most bytes encodeJpegXlFrame appends for this layout.
std::size_t jpegXlFrameBytesBound(const JpegXlLayout& layout);

// Appends SyncTERM's command that draws the frame: APC SyncTERM:C;DrawJXLBlob;DX=..;DY=..;
// ZX=..;ZY=..;base64 ST (the zoom only when it is not 1, so that a SyncTERM before the zoom
// reads it). False, with nothing appended, when libjxl failed.
bool encodeJpegXlFrame(JpegXlEncoder& encoder, const Plane& frame, std::vector<std::uint8_t>& out);

}  // namespace tav0lin::door
