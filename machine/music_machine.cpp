/*
 * Joins player, chip and timer into one source of samples. Rendering alternates between drawing
 * sound from the chip and advancing the timer, whose interrupts drive the player. Calls that write
 * to the chip from outside that loop hold the interrupt mask.
 */
#include "machine/music_machine.h"

#include <algorithm>
#include <limits>

namespace tav0lin {

namespace {

std::uint32_t gainQ16Of(std::uint32_t volumePercent) {
    const std::uint64_t percent = std::min(volumePercent, kMaxVolumePercent);
    // Adding 50 before dividing by 100 rounds to the nearest step; the 64-bit percent keeps the
    // product from overflowing.
    return static_cast<std::uint32_t>((kDefaultGainQ16 * percent + 50) / 100);
}

// Integer arithmetic only, rounding half up and saturating at 16 bits, so that every build,
// native or WebAssembly, gives the same samples.
void applyGain(std::span<std::int16_t> samples, std::uint32_t gainQ16) {
    constexpr std::int64_t kHalf = std::int64_t{1} << 15;
    for (std::int16_t& sample : samples) {
        // At a gain of 32768, one half, sample 3 gives 131072 >> 16 = 2 and sample -3 gives -65536
        // >> 16 = -1.
        const std::int64_t scaled = (std::int64_t{sample} * gainQ16 + kHalf) >> 16;
        sample = static_cast<std::int16_t>(
            std::clamp<std::int64_t>(scaled, std::numeric_limits<std::int16_t>::min(),
                                     std::numeric_limits<std::int16_t>::max()));
    }
}

}  // namespace

MusicMachine::MusicMachine(InterruptMask& mask, std::uint32_t sampleRateHz,
                           std::uint32_t volumePercent)
    : mask_(mask),
      chip_(sampleRateHz),
      timer_(sampleRateHz, timeOfDay_),
      player_(chip_),
      clock_(timer_, mask_, player_),
      gainQ16_(gainQ16Of(volumePercent)) {}

bool MusicMachine::startMusic(std::span<const std::uint8_t> module) {
    // The audio output reads the chip between interrupts, so the player's writes wait for them.
    mask_.disableInterrupts();
    const bool accepted = player_.playerInit(module);
    mask_.enableInterrupts();
    // Installed even when the module was refused; only the return value tells the two cases apart.
    clock_.install();
    return accepted;
}

void MusicMachine::stopMusic() {
    // The clock goes first, so no later tick can sound a note after the silencing.
    clock_.remove();
    mask_.disableInterrupts();
    player_.playerSilence();
    mask_.enableInterrupts();
}

void MusicMachine::render(std::span<std::int16_t> stereo) {
    while (stereo.size() >= kOutputChannels) {
        // Each piece stops at the next interrupt: with 300 frames to go, a 1024-frame request
        // renders 300 before the timer advances. Samples short of a whole frame at the end stay
        // unwritten.
        const std::size_t frames =
            std::min<std::size_t>(stereo.size() / kOutputChannels, timer_.framesToNextInterrupt());
        chip_.render(stereo.first(frames * kOutputChannels));
        applyGain(stereo.first(frames * kOutputChannels), gainQ16_);
        stereo = stereo.subspan(frames * kOutputChannels);
        timer_.advance(static_cast<std::uint32_t>(frames));
    }
}

void MusicMachine::setVolume(std::uint32_t percent) {
    gainQ16_ = gainQ16Of(percent);
}

void MusicMachine::advanceSilently(std::uint64_t frames) {
    // Takes the same steps as render() but leaves the chip unread.
    while (frames > 0) {
        const std::uint32_t step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(frames, timer_.framesToNextInterrupt()));
        timer_.advance(step);
        frames -= step;
    }
}

}  // namespace tav0lin
