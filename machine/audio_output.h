#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>

#include "machine/music_machine.h"
#include "machine/running_stats.h"
#include "music/music_clock.h"

namespace tav0lin {

// Requested from the device: small enough that the music starts within about 20 ms of
// startMusic, large enough not to underrun on an idle machine.
inline constexpr Uint16 kAudioBufferFrames = 1024;

// The intro's music on the machine's audio output. Construction opens the audio device; when
// that fails a warning is printed and the intro runs silent. Muted, it opens no device at all and
// keeps the music clock running on the wall clock instead, through keepTime().
class MusicPlayback {
  public:
    enum class Output { kDevice, kMuted };
    explicit MusicPlayback(Output output = Output::kDevice);
    ~MusicPlayback();
    MusicPlayback(const MusicPlayback&) = delete;
    MusicPlayback& operator=(const MusicPlayback&) = delete;

    void startMusic();
    void stopMusic();
    // Muted: moves the music clock on to now. Does nothing when a device plays the music.
    void keepTime();

    const MusicMachine& machine() const { return machine_; }

    // How long each callback took to render its sound so far.
    DurationTally renderTimes() const;

  private:
    using Clock = std::chrono::steady_clock;

    // The audio callback is the timer interrupt; locking the device keeps it out.
    class DeviceLock final : public InterruptMask {
      public:
        explicit DeviceLock(const SDL_AudioDeviceID& device) : device_(device) {}
        void disableInterrupts() override;
        void enableInterrupts() override;

      private:
        const SDL_AudioDeviceID& device_;
    };

    static void fillAudio(void* playback, Uint8* stream, int bytes);

    SDL_AudioDeviceID device_ = 0;
    DeviceLock lock_{device_};
    MusicMachine machine_{lock_};
    // Written by the callback, which SDL runs with the device locked.
    DurationTally renderTimes_;
    bool audioStarted_ = false;
    bool muted_ = false;
    Clock::time_point mutedSince_{};
    std::uint64_t mutedFrames_ = 0;
};

}  // namespace tav0lin
