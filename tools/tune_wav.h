#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tav0lin {

// Takes the next bytes of a WAV stream; returns false to stop the rendering.
using WavBytesSink = std::function<bool(std::span<const std::uint8_t>)>;

// The bytes of a 16-bit stereo WAV file holding `seconds` of the intro's music exactly as the
// intro plays it (startMusic with the stored tune, the same clock, emulator and rate), handed to
// `sink` in order, header first. Returns false with a one-line reason if the player rejects the
// stored module or the length does not fit a WAV file; a sink that stops it is not a failure.
bool renderTuneWav(unsigned seconds, const WavBytesSink& sink, std::string& error);

// renderTuneWav into a file. On failure returns false with a one-line reason, and leaves no file
// behind: the audio goes to a temporary file beside `file`, renamed into place when complete.
bool writeTuneWav(const std::filesystem::path& file, unsigned seconds, std::string& error);

}  // namespace tav0lin
