#include "desktop/sdl_sound.h"

#include <cstdio>

namespace tav0lin {

SdlSound::SdlSound(bool mute, std::uint32_t volumePercent)
    : machine_(device_, kOutputRateHz, volumePercent), muted_(mute) {
    if (!muted_) {
        device_.open(machine_);
    }
}

SdlSound::~SdlSound() {
    // The callback renders from the machine until the device is closed.
    device_.close();
}

void SdlSound::startMusic(std::span<const std::uint8_t> module) {
    if (!machine_.startMusic(module)) {
        std::fputs(
            "tav0lin: warning: the music player rejected the module; the intro runs "
            "without music\n",
            stderr);
    }
    // The device has been paused until now, so the stream's first frame is the music's first,
    // as in a capture of it.
    device_.start();
    musicStarted_ = Clock::now();
}

void SdlSound::stopMusic() {
    machine_.stopMusic();
}

void SdlSound::keepMutedTime() {
    if (!muted_ || musicStarted_ == Clock::time_point{}) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - musicStarted_);
    const auto due = static_cast<std::uint64_t>(elapsed.count()) * kOutputRateHz / 1'000'000;
    if (due > mutedFrames_) {
        machine_.advanceSilently(due - mutedFrames_);
        mutedFrames_ = due;
    }
}

}  // namespace tav0lin
