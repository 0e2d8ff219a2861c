#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "board/board.h"

namespace tav0lin {

// How a captured frame is stored: an 8-bit indexed PNG in the intro's palette, or the 64,000
// palette indices as they stand, row-major.
enum class FrameFormat { kPng, kRaw };

// frame-NNNNNN.png or frame-NNNNNN.raw.
std::string frameFileName(std::uint32_t frame, FrameFormat format);

struct FrameCapture {
    // What the frames show; it outlives the capture.
    const Board* board = nullptr;
    std::uint16_t seed = 0;
    // Frames count from 1; first <= last.
    std::uint32_t first = 1;
    std::uint32_t last = 1;
    std::filesystem::path folder;
    FrameFormat format = FrameFormat::kPng;
};

// Writes frames first..last of the intro's picture into the folder, made with any missing
// parents, as one OutputRun: they appear once all are written, and nothing is left when it
// fails. The frames are made on the calling thread and written on one of its own, so that the
// next frame is made while the last is written; the bytes are those of making and writing them
// in turn. Expects a StopSignals in place: a stop signal throws Interrupted. Throws WriteError.
void captureFrames(const FrameCapture& capture);

}  // namespace tav0lin
