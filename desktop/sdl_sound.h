#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "desktop/audio_output.h"
#include "desktop/running_stats.h"
#include "machine/music_machine.h"

namespace tav0lin {

// The music on SDL: the music machine and the audio device whose callback renders from it, held
// together so that the device is closed before the machine goes. Muted, no device is opened and
// the music clock follows the wall clock from the music's start instead, so the music runs as it
// would be heard.
class SdlSound {
  public:
    // Opens the audio device, paused, unless muted; without one the intro runs silent. The
    // machine plays at the volume.
    SdlSound(bool mute, std::uint32_t volumePercent);
    ~SdlSound();
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;

    // The device runs from here, so the stream's first frame is the music's first.
    void startMusic(std::span<const std::uint8_t> module);
    void stopMusic();
    // Muted: moves the music clock on to now. Nothing otherwise.
    void keepMutedTime();

    // How long each audio callback took to render its sound so far.
    DurationTally renderTimes() const { return device_.renderTimes(); }
    const MusicMachine& machine() const { return machine_; }

  private:
    using Clock = std::chrono::steady_clock;

    AudioDevice device_;
    MusicMachine machine_;
    bool muted_;
    Clock::time_point musicStarted_{};
    std::uint64_t mutedFrames_ = 0;
};

}  // namespace tav0lin
