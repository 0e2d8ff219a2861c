#include "machine/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tav0lin {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

TEST(FramePacer, FirstFrameIsDueAtOnce) {
    FramePacer pacer;
    EXPECT_LE(pacer.dueAt(), Clock::now());
}

TEST(FramePacer, FramesShownOnTimeKeepTheCadenceWithoutDrift) {
    FramePacer pacer;
    EXPECT_TRUE(pacer.frameShown(kStart));
    for (int frame = 1; frame <= 350; ++frame) {
        ASSERT_EQ(pacer.dueAt(), kStart + frame * kFramePeriod);
        // Waking up a little late each time does not shift the frames after, nor count as late.
        ASSERT_TRUE(pacer.frameShown(pacer.dueAt() + kPacingSlack / 2));
    }
    EXPECT_EQ(pacer.dueAt(), kStart + 351 * kFramePeriod);
}

TEST(FramePacer, LateFrameIsNotMadeUpByRushingTheNext) {
    FramePacer pacer;
    pacer.frameShown(kStart);
    const Clock::time_point late = pacer.dueAt() + 3 * kFramePeriod / 2;
    EXPECT_FALSE(pacer.frameShown(late));
    EXPECT_EQ(pacer.dueAt(), late + kFramePeriod);
    EXPECT_TRUE(pacer.frameShown(pacer.dueAt()));
    EXPECT_EQ(pacer.dueAt(), late + 2 * kFramePeriod);
}

}  // namespace
}  // namespace tav0lin
