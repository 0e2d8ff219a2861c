#include "driver/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

namespace tav0lin {
namespace {

using namespace std::chrono_literals;

const SteadyTime kStart = SteadyTime{} + 1000s;

// The frames made at each of `calls` calls spaced `interval` apart, from `from`.
std::vector<std::int64_t> pace(FramePacer& pacer, std::chrono::nanoseconds interval, int calls,
                               SteadyTime from = kStart) {
    std::vector<std::int64_t> made;
    for (int i = 0; i < calls; ++i) {
        made.push_back(pacer.framesDue(from + i * interval));
    }
    return made;
}

std::int64_t sum(const std::vector<std::int64_t>& values) {
    return std::accumulate(values.begin(), values.end(), std::int64_t{0});
}

TEST(FramePacer, FirstFrameIsDueAtOnceAtAnyClockReading) {
    for (const SteadyTime start : {SteadyTime{}, kStart, SteadyTime{} + 12'345'678ns}) {
        FramePacer pacer;
        EXPECT_LE(pacer.nextDue(), start);
        EXPECT_EQ(pacer.framesDue(start), 1);
        EXPECT_EQ(pacer.framesDue(start + 1ms), 0);
        EXPECT_EQ(pacer.nextDue(), start + kFramePeriod);
    }
}

TEST(FramePacer, WakingALittleLateEachTimeNeitherDriftsNorCountsAsLate) {
    FramePacer pacer;
    ASSERT_EQ(pacer.framesDue(kStart), 1);
    for (int frame = 1; frame <= 350; ++frame) {
        ASSERT_EQ(pacer.nextDue(), kStart + frame * kFramePeriod);
        ASSERT_EQ(pacer.framesDue(pacer.nextDue() + kFramePeriod / 2), 1);
    }
    EXPECT_EQ(pacer.nextDue(), kStart + 351 * kFramePeriod);
    EXPECT_EQ(pacer.lateCalls(), 0u);
}

// A browser calls once per display refresh, whatever its rate.
TEST(FramePacer, ThirtyFiveFramesASecondAtEveryRefreshRate) {
    for (const int hz : {24, 30, 50, 60, 75, 120, 144, 240}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        FramePacer pacer;
        const auto made = pace(pacer, std::chrono::nanoseconds{1s} / hz, 10 * hz);
        EXPECT_LE(std::abs(sum(made) - 10 * kFramesPerSecond), 1);
        const std::int64_t mostAtOnce = (kFramesPerSecond + hz - 1) / hz;
        EXPECT_LE(*std::max_element(made.begin(), made.end()), mostAtOnce);
    }
}

// After a stall every frame missed is due at once, and the frames after it keep the grid they
// had, so the picture stays in time with the music.
TEST(FramePacer, AStallLeavesThePictureOnItsTimeWithoutABurst) {
    for (const auto stall : {100ms, 1000ms, 60'000ms, std::chrono::milliseconds{24h}}) {
        SCOPED_TRACE(testing::Message() << stall.count() << " ms");
        FramePacer pacer;
        const std::chrono::nanoseconds refresh = std::chrono::nanoseconds{1s} / 60;
        const auto before = pace(pacer, refresh, 60);
        const SteadyTime resumed = kStart + 1s + stall;
        const auto after = pace(pacer, refresh, 120, resumed);
        // Frames up to and including the one due when the caller came back.
        EXPECT_EQ(sum(before) + after.front(), (resumed - kStart) / kFramePeriod + 1);
        EXPECT_LE(*std::max_element(after.begin() + 1, after.end()), 1);
        EXPECT_EQ(pacer.nextDue() - kStart,
                  (sum(before) + sum(after)) * std::chrono::nanoseconds{kFramePeriod});
        EXPECT_EQ(pacer.lateCalls(), 1u);
    }
}

TEST(FramePacer, ACallerSleepingUntilEachFrameIsDueGetsOneAtATime) {
    FramePacer pacer;
    ASSERT_EQ(pacer.framesDue(kStart), 1);
    // Two frames late: both missed frames are due, and the grid stays where it was.
    EXPECT_EQ(pacer.framesDue(kStart + 2 * kFramePeriod + 1ms), 2);
    EXPECT_EQ(pacer.nextDue(), kStart + 3 * kFramePeriod);
    EXPECT_EQ(pacer.lateCalls(), 1u);
    EXPECT_EQ(pacer.framesDue(pacer.nextDue()), 1);
    EXPECT_EQ(pacer.framesDue(pacer.nextDue() - 1ns), 0);
}

}  // namespace
}  // namespace tav0lin
