#pragma once

#include <atomic>
#include <cstdint>

#include "music/music_player.h"
#include "music/timer_rate.h"

namespace tav0lin {

// What the timer interrupt's vector points at.
class InterruptHandler {
  public:
    virtual ~InterruptHandler() = default;
    virtual void onInterrupt() = 0;
};

// "Interrupts disabled": while disabled, no interrupt handler runs and the chip is not read.
class InterruptMask {
  public:
    virtual ~InterruptMask() = default;
    virtual void disableInterrupts() = 0;
    virtual void enableInterrupts() = 0;
};

// Channel 0 of the PC timer with its interrupt vector, counting in step with the audio output
// instead of its own crystal: each frame of audio is 1,193,180 / sampleRateHz timer clocks.
class SystemTimer {
  public:
    SystemTimer(std::uint32_t sampleRateHz, InterruptHandler& powerOnHandler);

    InterruptHandler& vector() const { return *vector_; }
    void setVector(InterruptHandler& handler) { vector_ = &handler; }

    // Control word 0x36 and a 16-bit count: the count restarts at once. 0 stands for 65,536.
    void programDivisor(std::uint16_t count);
    std::uint32_t divisor() const { return divisor_; }

    // Frames to render before the next interrupt is due; at least 1.
    std::uint32_t framesToNextInterrupt() const;
    // Moves the timer on by frames, at most framesToNextInterrupt(), running the interrupt as
    // often as it has come due by the end of them.
    void advance(std::uint32_t frames);

  private:
    std::uint32_t sampleRateHz_;
    InterruptHandler* vector_;
    std::uint32_t divisor_ = kPowerOnDivisor;
    // Timer clocks since the last interrupt, in units of 1 / sampleRateHz clock.
    std::uint64_t elapsed_ = 0;
};

// The program's own time of day: the handler the timer runs at power-on.
class TimeOfDayClock final : public InterruptHandler {
  public:
    void onInterrupt() override { ticks_.fetch_add(1, std::memory_order_relaxed); }
    std::uint32_t ticks() const { return ticks_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> ticks_{0};
};

// Runs the player at 50 Hz from the timer interrupt, and passes on to the handler it replaced
// just often enough to keep that one at its own pace.
class MusicClock final : public InterruptHandler {
  public:
    MusicClock(SystemTimer& timer, InterruptMask& mask, MusicPlayer& player);

    // Saves the timer's handler, takes its place and asks for 50 Hz, interrupts disabled.
    void install();
    // Puts the saved handler back and the timer at its power-on rate, interrupts disabled.
    void remove();

    // Refuses rates below kSlowestTickRateHz. Only with interrupts disabled.
    bool setTickRate(unsigned hz);
    void resetTickRate();

    void musicTickHandler();
    void onInterrupt() override { musicTickHandler(); }

    std::uint16_t divisor() const { return divisor_; }
    std::uint32_t ticksPlayed() const { return ticksPlayed_.load(std::memory_order_relaxed); }

  private:
    SystemTimer& timer_;
    InterruptMask& mask_;
    MusicPlayer& player_;
    InterruptHandler* previous_ = nullptr;
    std::uint16_t divisor_ = 0;
    std::uint16_t accumulator_ = 0;
    std::atomic<std::uint32_t> ticksPlayed_{0};
};

}  // namespace tav0lin
