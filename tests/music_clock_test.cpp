// The music clock and the emulated timer.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/opl_chip.h"
#include "music/music_clock.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

// One tick rate and the result expected of it. divisor is the timer clock over hz, rounded down:
// 1,193,180 / 50 = 23,863.6 gives 23,863. A refused rate has 0 here.
struct RateCase {
    unsigned hz;
    bool accepted;
    std::uint16_t divisor;
};

// 18 Hz would need a divisor of 66,287, more than 16 bits hold, so 19 Hz is the slowest whole rate
// that is accepted. A refused rate must leave the timer at its power-on divisor.
TEST(MusicClock, DivisorsForRates) {
    const RateCase cases[] = {
        {50, true, 23'863}, {19, true, 62'798}, {18, false, 0}, {0, false, 0}, {1000, true, 1193},
    };
    for (const auto& c : cases) {
        RegisterRecorder chip;
        MusicPlayer player(chip);
        CountingHandler timeOfDay;
        SystemTimer timer(kOutputRateHz, timeOfDay);
        CountingMask mask;
        MusicClock clock(timer, mask, player);
        EXPECT_EQ(clock.setTickRate(c.hz), c.accepted) << c.hz << " Hz";
        EXPECT_EQ(clock.divisor(), c.divisor) << c.hz << " Hz";
        EXPECT_EQ(timer.divisor(), c.accepted ? c.divisor : kPowerOnDivisor) << c.hz << " Hz";
    }
}

// Calls the tick handler directly, without the timer's help. A tick stands for 23,863 counts and
// the time of day is due once per 65,536 counts, so 65,536 ticks must pass on exactly 23,863
// times, with no remainder lost.
TEST(MusicClock, PassesOnToTheTimeOfDayAtItsOwnPace) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    TimeOfDayClock timeOfDay;
    SystemTimer timer(kOutputRateHz, timeOfDay);
    CountingMask mask;
    MusicClock clock(timer, mask, player);
    clock.install();

    std::vector<std::uint32_t> seen;
    for (int tick = 0; tick < 65'536; ++tick) {
        clock.musicTickHandler();
        seen.push_back(timeOfDay.ticks());
    }
    EXPECT_EQ(timeOfDay.ticks(), 23'863u);
    for (std::size_t end = 50; end <= seen.size(); ++end) {
        // seen[i] is the total after i + 1 ticks, so the 50 ticks up to end are seen[end - 1] less
        // seen[end - 51]; the first window starts from 0. The average is 50 * 23,863 / 65,536 =
        // 18.2.
        const std::uint32_t inWindow = seen[end - 1] - (end > 50 ? seen[end - 51] : 0);
        ASSERT_TRUE(inWindow == 18 || inWindow == 19) << inWindow << " ending at tick " << end;
    }
    EXPECT_EQ(clock.ticksPlayed(), 65'536u);
}

TEST(MusicClock, InstallAndRemoveRestoreTheHandlerAndThePowerOnRate) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    CountingHandler timeOfDay;
    SystemTimer timer(kOutputRateHz, timeOfDay);
    // Some other rate is in force before the music starts; removal does not bring it back.
    timer.programDivisor(1000);
    CountingMask mask;
    MusicClock clock(timer, mask, player);

    clock.install();
    EXPECT_EQ(&timer.vector(), &clock);
    EXPECT_EQ(timer.divisor(), 23'863u);
    EXPECT_EQ(mask.disables, 1);
    EXPECT_EQ(mask.depth, 0);

    clock.remove();
    EXPECT_EQ(&timer.vector(), &timeOfDay);
    EXPECT_EQ(timer.divisor(), kPowerOnDivisor);
    EXPECT_EQ(clock.divisor(), 0);
    EXPECT_EQ(mask.disables, 2);
    EXPECT_EQ(mask.depth, 0);
}

TEST(SystemTimer, InterruptsAtTheFirstFrameAtOrAfterEachCount) {
    struct Case {
        std::uint32_t rateHz;
        std::uint16_t count;
    };
    for (const Case c :
         {Case{48'000, 23'863}, Case{49'716, 23'863}, Case{48'000, 0}, Case{44'100, 19'000}}) {
        CountingHandler handler;
        SystemTimer timer(c.rateHz, handler);
        timer.programDivisor(c.count);
        const std::uint64_t period = std::uint64_t{timer.divisor()} * c.rateHz;
        std::uint64_t frame = 0;
        for (std::uint64_t k = 1; k <= 200; ++k) {
            // Rounded up from the exact product, so rounding cannot pile up. At 48,000 Hz and
            // 23,863 counts, interrupt 41 is due at frame 39,360 and interrupt 42 at 40,319, a
            // step of 959 instead of 960.
            const std::uint64_t due = (k * period + kTimerClockHz - 1) / kTimerClockHz;
            const std::uint32_t step = timer.framesToNextInterrupt();
            ASSERT_GE(step, 1u);
            timer.advance(step);
            frame += step;
            ASSERT_EQ(frame, due) << "interrupt " << k << " at " << c.rateHz << " Hz";
            ASSERT_EQ(handler.count, k);
        }
    }
}

TEST(SystemTimer, ShortCountsInterruptSeveralTimesAFrame) {
    CountingHandler handler;
    SystemTimer timer(44'100, handler);
    timer.programDivisor(1);
    for (int frame = 0; frame < 44'100; ++frame) {
        ASSERT_EQ(timer.framesToNextInterrupt(), 1u);
        timer.advance(1);
    }
    // One second of frames at a count of 1 gives one interrupt per timer clock, about 27 a frame.
    EXPECT_EQ(handler.count, kTimerClockHz);
}

}  // namespace
}  // namespace tav0lin
