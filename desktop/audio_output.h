#pragma once

#include <SDL.h>

#include "desktop/running_stats.h"
#include "machine/music_machine.h"
#include "music/music_clock.h"

namespace tav0lin {

// Requested from the device: small enough that the music starts within about 20 ms of
// startMusic, large enough not to underrun on an idle machine.
inline constexpr Uint16 kAudioBufferFrames = 1024;

// The sound card: SDL's audio device, whose callback is the timer interrupt and renders the
// music machine's next frames. Locking the device keeps the callback out, as disabling
// interrupts does.
class AudioDevice final : public InterruptMask {
  public:
    AudioDevice() = default;
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens the default output, paused, for the machine's 16-bit stereo. When that fails a
    // warning is printed and the device stays closed: the intro runs silent.
    void open(MusicMachine& machine);
    // The stream begins with the next frame the machine renders. Nothing when closed.
    void start();
    // Waits for a running callback to return; none runs afterwards.
    void close();

    void disableInterrupts() override;
    void enableInterrupts() override;

    // How long each callback took to render its sound so far.
    DurationTally renderTimes() const;

  private:
    static void renderInto(void* device, Uint8* stream, int bytes);

    SDL_AudioDeviceID device_ = 0;
    bool subsystemStarted_ = false;
    MusicMachine* machine_ = nullptr;
    // Written by the callback, which SDL runs with the device locked.
    DurationTally renderTimes_;
};

}  // namespace tav0lin
