#pragma once

#include <cstdint>

// The music clock's arithmetic on the PC timer, shared by the emulated timer and the DOS
// program's real one.

namespace tav0lin {

// The PC timer's input clock.
inline constexpr std::uint32_t kTimerClockHz = 1'193'180;
// A programmed divisor of 0 counts 65,536 clocks: the power-on rate of about 18.2 Hz.
inline constexpr std::uint32_t kPowerOnDivisor = 65'536;
inline constexpr unsigned kMusicTickRateHz = 50;
// The slowest rate whose divisor fits the timer's 16 bits.
inline constexpr unsigned kSlowestTickRateHz = kTimerClockHz / 0xFFFF + 1;

// The divisor for hz interrupts a second, for rates from kSlowestTickRateHz on: 23,863 for 50.
constexpr std::uint16_t timerDivisor(unsigned hz) {
    return static_cast<std::uint16_t>(kTimerClockHz / hz);
}

// One tick of the clock: the divisor added to the 16-bit accumulator. True when the sum wrapped
// past 65,535, which makes the handler the clock replaced due, so that it keeps its own pace.
constexpr bool previousHandlerDue(std::uint16_t& accumulator, std::uint16_t divisor) {
    const auto sum = static_cast<std::uint32_t>(accumulator) + divisor;
    accumulator = static_cast<std::uint16_t>(sum);
    return sum > 0xFFFF;
}

}  // namespace tav0lin
