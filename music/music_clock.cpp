/*
 * Drives the music from a timer that counts audio frames. The renderer asks framesToNextInterrupt
 * how far it may go, then advance runs whichever handler the vector holds. install puts MusicClock
 * there, which ticks the player and calls the saved handler when its accumulator wraps.
 */
#include "music/music_clock.h"

namespace tav0lin {

SystemTimer::SystemTimer(std::uint32_t sampleRateHz, InterruptHandler& powerOnHandler)
    : sampleRateHz_(sampleRateHz), vector_(&powerOnHandler) {}

void SystemTimer::programDivisor(std::uint16_t count) {
    divisor_ = count == 0 ? kPowerOnDivisor : count;
    elapsed_ = 0;
}

std::uint32_t SystemTimer::framesToNextInterrupt() const {
    // Clocks times the sample rate, so that no fraction is lost. At 48,000 Hz a divisor of 23,863
    // rounds up to 960 frames.
    const std::uint64_t period = std::uint64_t{divisor_} * sampleRateHz_;
    const std::uint64_t remaining = period - elapsed_;
    return static_cast<std::uint32_t>((remaining + kTimerClockHz - 1) / kTimerClockHz);
}

void SystemTimer::advance(std::uint32_t frames) {
    elapsed_ += std::uint64_t{frames} * kTimerClockHz;
    // A short count can come due more than once in one frame.
    while (elapsed_ >= std::uint64_t{divisor_} * sampleRateHz_) {
        // Subtracting keeps the remainder, so rounding never drifts. It comes before the call, so
        // a handler that reprograms the timer keeps its fresh count.
        elapsed_ -= std::uint64_t{divisor_} * sampleRateHz_;
        vector_->onInterrupt();
    }
}

MusicClock::MusicClock(SystemTimer& timer, InterruptMask& mask, MusicPlayer& player)
    : timer_(timer), mask_(mask), player_(player) {}

void MusicClock::install() {
    mask_.disableInterrupts();
    previous_ = &timer_.vector();
    timer_.setVector(*this);
    setTickRate(kMusicTickRateHz);
    mask_.enableInterrupts();
}

void MusicClock::remove() {
    mask_.disableInterrupts();
    // Without a saved handler the vector stays as it is, so a second call does no harm.
    if (previous_ != nullptr) {
        timer_.setVector(*previous_);
        previous_ = nullptr;
    }
    resetTickRate();
    mask_.enableInterrupts();
}

bool MusicClock::setTickRate(unsigned hz) {
    if (hz < kSlowestTickRateHz) {
        return false;
    }
    divisor_ = timerDivisor(hz);
    timer_.programDivisor(divisor_);
    accumulator_ = 0;
    return true;
}

void MusicClock::resetTickRate() {
    divisor_ = 0;
    timer_.programDivisor(0);
    accumulator_ = 0;
}

void MusicClock::musicTickHandler() {
    player_.playerTick();
    ticksPlayed_.fetch_add(1, std::memory_order_relaxed);
    // The handler it replaced acknowledges the interrupt itself; there is no controller to
    // acknowledge otherwise.
    if (previousHandlerDue(accumulator_, divisor_) && previous_ != nullptr) {
        // At 50 Hz the sums run 23,863, 47,726, 71,589: the third tick wraps, leaves 6,053 and
        // calls the old handler.
        previous_->onInterrupt();
    }
}

}  // namespace tav0lin
