#pragma once

#include <cstdint>
#include <span>

#include "machine/opl_chip.h"
#include "music/music_clock.h"
#include "music/music_player.h"

namespace tav0lin {

// The music as the intro plays it, short of an audio device: the chip, the timer with the time of
// day as its power-on handler, the player and the music clock. The timer counts the frames that
// render() produces, so the first frame rendered after startMusic is the music's first.
class MusicMachine {
  public:
    explicit MusicMachine(InterruptMask& mask, std::uint32_t sampleRateHz = kOutputRateHz);

    // playerInit with the module, then the clock installed whatever the player's verdict, which
    // is returned.
    bool startMusic(std::span<const std::uint8_t> module);
    // The clock removed, then every voice silenced.
    void stopMusic();

    // The audio callback's work: the chip's output up to each interrupt, the interrupt, and on,
    // for stereo.size() / 2 frames of left and right. Allocates nothing. Called with interrupts
    // disabled by whoever owns the mask.
    void render(std::span<std::int16_t> stereo);
    // The same passage of time with no sound made: the timer, its interrupts and the player's
    // ticks run as they would over that many frames of output.
    void advanceSilently(std::uint64_t frames);

    const SystemTimer& timer() const { return timer_; }
    const MusicClock& clock() const { return clock_; }
    const TimeOfDayClock& timeOfDay() const { return timeOfDay_; }

  private:
    InterruptMask& mask_;
    OplChip chip_;
    TimeOfDayClock timeOfDay_;
    SystemTimer timer_;
    MusicPlayer player_;
    MusicClock clock_;
};

// For single-threaded use, where nothing runs between interrupts.
class NoInterruptMask final : public InterruptMask {
  public:
    void disableInterrupts() override {}
    void enableInterrupts() override {}
};

}  // namespace tav0lin
