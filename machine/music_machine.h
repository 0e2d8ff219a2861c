#pragma once

#include <cstdint>
#include <span>

#include "machine/opl_chip.h"
#include "music/music_clock.h"
#include "music/music_player.h"

namespace tav0lin {

// The music's level, as a percentage of the default level: 0 is silence, 200 twice the default
// amplitude (+6 dB, the loudest notes then saturating).
inline constexpr std::uint32_t kDefaultVolumePercent = 100;
inline constexpr std::uint32_t kMaxVolumePercent = 200;
// The gain at the default volume, in 65,536ths: 1.96 (+5.8 dB). The chip's own output plays the
// tune's first loop at -21.9 LUFS with true peaks at -9.1 dBTP; this lifts it to -16.0 LUFS and
// -3.3 dBTP, near what video sites play at, with room for the encoders' peaks.
inline constexpr std::uint32_t kDefaultGainQ16 = 128'451;

// The music as the intro plays it, short of an audio device: the chip, the timer with the time of
// day as its power-on handler, the player and the music clock. The timer counts the frames that
// render() produces, so the first frame rendered after startMusic is the music's first.
class MusicMachine {
  public:
    explicit MusicMachine(InterruptMask& mask, std::uint32_t sampleRateHz = kOutputRateHz,
                          std::uint32_t volumePercent = kDefaultVolumePercent);

    // playerInit with the module, then the clock installed whatever the player's verdict, which
    // is returned.
    bool startMusic(std::span<const std::uint8_t> module);
    // The clock removed, then every voice silenced.
    void stopMusic();

    // The audio callback's work: the chip's output up to each interrupt, the interrupt, and on,
    // for stereo.size() / 2 frames of left and right, at the volume. Allocates nothing. Called
    // with interrupts disabled by whoever owns the mask.
    void render(std::span<std::int16_t> stereo);
    // From the next frame rendered on; 0..kMaxVolumePercent (more is taken as the most). The
    // chip, the timer and the player run on as before: only the level changes.
    void setVolume(std::uint32_t percent);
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
    std::uint32_t gainQ16_;
};

// For single-threaded use, where nothing runs between interrupts.
class NoInterruptMask final : public InterruptMask {
  public:
    void disableInterrupts() override {}
    void enableInterrupts() override {}
};

}  // namespace tav0lin
