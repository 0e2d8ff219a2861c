#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "machine/music_machine.h"
#include "tools/output_files.h"

namespace tav0lin {

// The longest WAV the tool writes, well inside what a RIFF size field can hold.
inline constexpr unsigned kMaxWavSeconds = 3600;

// Takes the next bytes of a WAV stream; throws to stop the rendering.
using WavBytesSink = std::function<void(std::span<const std::uint8_t>)>;

// The bytes of a 16-bit stereo WAV file holding `seconds` (1..kMaxWavSeconds) of the module
// exactly as the intro plays it at the volume (startMusic with the board's tune, the same
// clock, emulator, rate and gain), handed to `sink` in order, header first. Throws
// std::runtime_error if the player rejects the module.
void renderTuneWav(std::span<const std::uint8_t> module, unsigned seconds,
                   std::uint32_t volumePercent, const WavBytesSink& sink);

// renderTuneWav into the file. Throws WriteError on failure, and Interrupted when a stop signal
// arrives.
void writeTuneWav(const OutputFile& file, std::span<const std::uint8_t> module, unsigned seconds,
                  std::uint32_t volumePercent = kDefaultVolumePercent);

}  // namespace tav0lin
