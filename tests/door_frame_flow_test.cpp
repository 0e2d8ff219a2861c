#include "door/protocol/frame_flow.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tav0lin::door {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTimeout{1000};
// An hour past the clock's epoch, so that at(0) differs from a default-constructed SteadyTime.
const SteadyTime kStart = SteadyTime{} + std::chrono::hours{1};

SteadyTime at(int ms) {
    return kStart + milliseconds{ms};
}

TEST(DoorFrameFlow, SendsWhileFewerThanTwoAreInFlightAndEachReportFreesOne) {
    FrameFlow flow;
    EXPECT_TRUE(flow.maySend());
    flow.sent(1000);
    EXPECT_TRUE(flow.maySend());
    flow.sent(1800);
    EXPECT_FALSE(flow.maySend());
    EXPECT_EQ(flow.inFlight(), kMaxFramesInFlight);
    // Each report confirms the caller has read up to its own request.
    EXPECT_EQ(flow.confirmedBytes(), 0u);
    flow.acknowledged();
    EXPECT_TRUE(flow.maySend());
    EXPECT_EQ(flow.confirmedBytes(), 1000u);
    flow.sent(2500);
    flow.acknowledged();
    EXPECT_EQ(flow.confirmedBytes(), 1800u);
    flow.acknowledged();
    EXPECT_EQ(flow.confirmedBytes(), 2500u);
    EXPECT_EQ(flow.inFlight(), 0);
    EXPECT_EQ(flow.framesSent(), 3u);
}

TEST(DoorFrameFlow, AReportWithNothingInFlightIsNoCredit) {
    FrameFlow flow;
    // The probe's own answers, or a key that sends CSI R, arriving before any frame.
    flow.acknowledged();
    flow.acknowledged();
    flow.sent(10);
    flow.sent(20);
    EXPECT_FALSE(flow.maySend());
    EXPECT_EQ(flow.inFlight(), 2);
    EXPECT_EQ(flow.confirmedBytes(), 0u);
}

TEST(DoorStallWatch, GivesUpOnlyAfterTheTimeoutWithoutAnySignOfLife) {
    StallWatch watch(kTimeout);
    EXPECT_FALSE(watch.giveUpAt());
    watch.owing(true, 0, at(0));
    EXPECT_EQ(watch.giveUpAt(), at(1000));
    // More owed is no sign that the caller is there.
    watch.owing(true, 0, at(500));
    EXPECT_EQ(watch.giveUpAt(), at(1000));
    EXPECT_FALSE(watch.givenUp(at(999)));
    EXPECT_TRUE(watch.givenUp(at(1000)));
}

TEST(DoorStallWatch, ASlowLinkStillMovingBytesIsNotGivenUp) {
    StallWatch watch(kTimeout);
    watch.owing(true, 0, at(0));
    watch.moved(at(900));
    watch.moved(at(1800));
    EXPECT_FALSE(watch.givenUp(at(2700)));
    EXPECT_TRUE(watch.givenUp(at(2800)));
    watch.owing(false, 0, at(2500));
    EXPECT_FALSE(watch.givenUp(at(100'000))) << "nothing owed: nothing to wait for";
}

TEST(DoorStallWatch, AnAnswerRestartsTheClockForWhatIsStillOwed) {
    StallWatch watch(kTimeout);
    watch.owing(true, 0, at(0));
    watch.moved(at(800));
    EXPECT_EQ(watch.giveUpAt(), at(1800));
    // Moving while nothing is owed does not stretch the next wait.
    watch.owing(false, 0, at(900));
    watch.moved(at(5000));
    watch.owing(true, 0, at(6000));
    EXPECT_EQ(watch.giveUpAt(), at(7000));
}

TEST(DoorStallWatch, WhatTheCallerHasNotConfirmedGetsTheSlowestReadersTime) {
    // Bytes a caller's own buffers took may take it this long to read before it can answer.
    StallWatch watch(kTimeout);
    watch.owing(true, 4 * kSlowestReaderBytesPerSecond, at(0));
    EXPECT_EQ(watch.giveUpAt(), at(5000));
    watch.moved(at(3000));
    watch.owing(true, kSlowestReaderBytesPerSecond / 2, at(3000));
    EXPECT_EQ(watch.giveUpAt(), at(4500));
}

TEST(DoorFrameFlow, CountsDroppedFramesApart) {
    FrameFlow flow;
    flow.sent(10);
    flow.sent(20);
    flow.dropped();
    flow.dropped();
    EXPECT_EQ(flow.framesSent(), 2u);
    EXPECT_EQ(flow.framesDropped(), 2u);
    EXPECT_EQ(flow.inFlight(), 2);
}

}  // namespace
}  // namespace tav0lin::door
