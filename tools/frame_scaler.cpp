/*
 * Turns a picture of palette indices into packed RGB at the video's size, building a row only when
 * it shows a different picture row from the one before and copying it otherwise.
 */
#include "tools/frame_scaler.h"

#include <cstring>

#include "tables/palette.h"

namespace tav0lin {

// Both buffers get their full size here and are reused by every scale(): 640x400 takes 768,000
// bytes of RGB.
FrameScaler::FrameScaler(VideoSize size)
    : rows_(static_cast<int>(size.width), static_cast<int>(size.height)),
      trueColourRow_(size.width),
      rgb_(std::size_t{size.width} * size.height * kVideoBytesPerPixel) {
    loadPalette([this](std::uint8_t index, std::uint8_t red, std::uint8_t green,
                       std::uint8_t blue) { palette_[index] = trueColour(red, green, blue); });
}

std::span<const std::uint8_t> FrameScaler::scale(const Plane& frame) {
    const auto width = static_cast<std::size_t>(rows_.width());
    const std::size_t rowBytes = width * kVideoBytesPerPixel;
    // Matches no picture row, so the first output row is built and builtRow is set before any copy
    // reads it.
    std::size_t builtFrameRow = kPlaneBytes;
    const std::uint8_t* builtRow = nullptr;
    for (int y = 0; y < rows_.height(); ++y) {
        std::uint8_t* row = rgb_.data() + static_cast<std::size_t>(y) * rowBytes;
        const std::size_t frameRow = rows_.frameRowOf(y);
        // Most rows repeat the one above; copying it is cheaper than scaling it again.
        if (frameRow == builtFrameRow) {
            std::memcpy(row, builtRow, rowBytes);
            continue;
        }
        rows_.scaleRow(frame, palette_, y, trueColourRow_.data());
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t colour = trueColourRow_[x];  // 0xAARRGGBB
            // The top byte is dropped: 0xFF112233 is stored as 0x11, 0x22, 0x33.
            row[3 * x] = static_cast<std::uint8_t>(colour >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(colour);
        }
        builtFrameRow = frameRow;
        builtRow = row;
    }
    return rgb_;
}

}  // namespace tav0lin
