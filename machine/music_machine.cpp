#include "machine/music_machine.h"

#include <algorithm>

#include "data/tune.h"

namespace tav0lin {

MusicMachine::MusicMachine(InterruptMask& mask, std::uint32_t sampleRateHz)
    : mask_(mask),
      chip_(sampleRateHz),
      timer_(sampleRateHz, timeOfDay_),
      player_(chip_),
      clock_(timer_, mask_, player_) {}

bool MusicMachine::startMusic(std::span<const std::uint8_t> module) {
    return tav0lin::startMusic(player_, clock_, mask_, module);
}

bool MusicMachine::startMusic() {
    return startMusic(storedTune());
}

void MusicMachine::stopMusic() {
    tav0lin::stopMusic(player_, clock_, mask_);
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
