#pragma once

#include <array>
#include <cstdint>

#include "board/board.h"
#include "planes/planes.h"

namespace tav0lin {

inline constexpr int kCaptionBandTop = 100;
inline constexpr int kCaptionBandRows = 32;  // rows 100..131
inline constexpr std::size_t kCaptionBandFirst = pixelOffset(0, kCaptionBandTop);
inline constexpr std::size_t kCaptionBandBytes = pixelOffset(0, kCaptionBandRows);

// Frames (counted from 1) on which the next caption is drawn; after the last the counter
// restarts at kCaptionRestartFrame, so later cycles are 687 frames long.
inline constexpr std::array<std::uint32_t, kCaptionCount> kCaptionFrames{97,  200, 300, 400,
                                                                         500, 600, 695};
inline constexpr std::uint32_t kCaptionRestartFrame = 8;

struct CaptionState {
    std::uint32_t frameCounter = 0;
    std::uint16_t captionIndex = 0;
};

// Counts one frame and, on a caption frame, shows the next caption.
void stepCaptions(CaptionState& state, const Captions& captions, Plane& overlay,
                  const PlaneWindow& backdrop);

// Repaints the band from the backdrop, draws the current caption and blurs the band.
void showNextCaption(CaptionState& state, const Captions& captions, Plane& overlay,
                     const PlaneWindow& backdrop);

}  // namespace tav0lin
