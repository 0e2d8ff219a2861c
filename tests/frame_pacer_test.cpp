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
std::vector<int> pace(FramePacer& pacer, std::chrono::nanoseconds interval, int calls,
                      SteadyTime from = kStart) {
    std::vector<int> made;
    for (int i = 0; i < calls; ++i) {
        made.push_back(pacer.framesDue(from + i * interval));
    }
    return made;
}

int sum(const std::vector<int>& values) {
    return std::accumulate(values.begin(), values.end(), 0);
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
        const int mostAtOnce = (kFramesPerSecond + hz - 1) / hz;
        EXPECT_LE(*std::max_element(made.begin(), made.end()), mostAtOnce);
    }
}

TEST(FramePacer, AStallMakesAFewFramesAtMostThenThePaceGoesOnFromThere) {
    for (const auto stall : {100ms, 1000ms, 60'000ms}) {
        SCOPED_TRACE(testing::Message() << stall.count() << " ms");
        FramePacer pacer;
        const std::chrono::nanoseconds refresh = std::chrono::nanoseconds{1s} / 60;
        pace(pacer, refresh, 60);
        const auto afterStall = pace(pacer, refresh, 120, kStart + 1s + stall);
        EXPECT_EQ(afterStall.front(), kMaxCatchUpFrames);
        EXPECT_LE(*std::max_element(afterStall.begin() + 1, afterStall.end()), 1);
        EXPECT_LE(std::abs(sum(afterStall) - afterStall.front() - 2 * kFramesPerSecond), 2);
        EXPECT_GE(pacer.lateCalls(), 1u);
    }
}

TEST(FramePacer, ACallerSleepingUntilEachFrameIsDueGetsOneAtATime) {
    FramePacer pacer;
    ASSERT_EQ(pacer.framesDue(kStart), 1);
    // Two frames late: both missed frames are made, and the grid stays where it was.
    EXPECT_EQ(pacer.framesDue(kStart + 2 * kFramePeriod + 1ms), 2);
    EXPECT_EQ(pacer.nextDue(), kStart + 3 * kFramePeriod);
    EXPECT_EQ(pacer.lateCalls(), 1u);
    // Far behind: the frames start afresh from the newest.
    const SteadyTime late = kStart + 40 * kFramePeriod;
    EXPECT_EQ(pacer.framesDue(late), kMaxCatchUpFrames);
    EXPECT_EQ(pacer.nextDue(), late + kFramePeriod);
    EXPECT_EQ(pacer.framesDue(pacer.nextDue()), 1);
    EXPECT_EQ(pacer.lateCalls(), 2u);
}

}  // namespace
}  // namespace tav0lin
