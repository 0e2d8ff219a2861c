#include "machine/music_machine.h"

#include <algorithm>

namespace tav0lin {

MusicMachine::MusicMachine(InterruptMask& mask, std::uint32_t sampleRateHz)
    : mask_(mask),
      chip_(sampleRateHz),
      timer_(sampleRateHz, timeOfDay_),
      player_(chip_),
      clock_(timer_, mask_, player_) {}

bool MusicMachine::startMusic(std::span<const std::uint8_t> module) {
    // The audio output reads the chip between interrupts, so the player's writes wait for them.
    mask_.disableInterrupts();
    const bool accepted = player_.playerInit(module);
    mask_.enableInterrupts();
    clock_.install();
    return accepted;
}

void MusicMachine::stopMusic() {
    clock_.remove();
    mask_.disableInterrupts();
    player_.playerSilence();
    mask_.enableInterrupts();
}

void MusicMachine::render(std::span<std::int16_t> stereo) {
    while (stereo.size() >= kOutputChannels) {
        const std::size_t frames =
            std::min<std::size_t>(stereo.size() / kOutputChannels, timer_.framesToNextInterrupt());
        chip_.render(stereo.first(frames * kOutputChannels));
        stereo = stereo.subspan(frames * kOutputChannels);
        timer_.advance(static_cast<std::uint32_t>(frames));
    }
}

void MusicMachine::advanceSilently(std::uint64_t frames) {
    while (frames > 0) {
        const std::uint32_t step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(frames, timer_.framesToNextInterrupt()));
        timer_.advance(step);
        frames -= step;
    }
}

}  // namespace tav0lin
