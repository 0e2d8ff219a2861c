#pragma once

#include "tools/output_files.h"

namespace tav0lin {

// The longest WAV the tool writes, well inside what a RIFF size field can hold.
inline constexpr unsigned kMaxWavSeconds = 3600;

// Renders `seconds` (1..kMaxWavSeconds) of the intro's music exactly as the intro plays it
// (startMusic with the stored tune, the same clock, emulator and rate) into the file as a 16-bit
// stereo WAV. Throws WriteError on failure, and Interrupted when a stop signal arrives.
void writeTuneWav(const OutputFile& file, unsigned seconds);

}  // namespace tav0lin
