#pragma once

// The board's tune as a file a terminal plays: the opening and one pass of the order list's
// loop, rendered by the same music machine as the intro's sound (and `tav0lin-capture --wav`),
// each encoded as Ogg Opus.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tav0lin::door {

// Opus at this rate keeps the FM timbre: 20 ms octave bands stay within 0.5 dB (RMS) of the
// chip's output, as the README shows.
inline constexpr std::int32_t kTuneBitRateBitsPerSecond = 48'000;
// A tune whose order list has not looped by then is not a logon intro's.
inline constexpr std::uint32_t kMaxTuneTicks = 10 * 60 * 50;

class TuneError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the order list loops, in the player's ticks from the start: the loop's first line plays
// at `loopStartTick` and again at `loopStartTick + loopTicks`.
struct TuneLoop {
    std::uint32_t loopStartTick = 0;
    std::uint32_t loopTicks = 0;
    bool operator==(const TuneLoop&) const = default;
};
// Throws TuneError when the player refuses the module or it does not loop within kMaxTuneTicks.
TuneLoop findTuneLoop(std::span<const std::uint8_t> module);

// Left and right 16-bit samples at the music machine's rate, interleaved.
struct RenderedTune {
    // From the music's first frame up to the loop's first line.
    std::vector<std::int16_t> opening;
    // The loop's second pass: it starts with the notes the loop's end leaves sounding, as every
    // pass after the first does, so it joins itself without a seam.
    std::vector<std::int16_t> loop;
    // The frame of the whole rendering where `loop` starts.
    std::uint64_t loopStartFrame = 0;
};
RenderedTune renderTune(std::span<const std::uint8_t> module);

// Ogg Opus at kTuneBitRateBitsPerSecond, with its exact length in frames.
std::vector<std::uint8_t> encodeOpus(std::span<const std::int16_t> stereo);

struct EncodedTune {
    // Empty when the loop starts with the first line.
    std::vector<std::uint8_t> opening;
    std::vector<std::uint8_t> loop;
    bool operator==(const EncodedTune&) const = default;
};
EncodedTune encodeTune(const RenderedTune& tune);

}  // namespace tav0lin::door
