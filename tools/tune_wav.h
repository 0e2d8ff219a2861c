#pragma once

#include <filesystem>
#include <string>

namespace tav0lin {

// Renders `seconds` of the intro's music exactly as the intro plays it (startMusic with the
// stored tune, the same clock, emulator and rate) into a 16-bit stereo WAV file. On failure
// returns false with a one-line reason, and leaves no file behind: the audio goes to a temporary
// file beside `file`, renamed into place when complete.
bool writeTuneWav(const std::filesystem::path& file, unsigned seconds, std::string& error);

}  // namespace tav0lin
