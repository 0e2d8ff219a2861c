/*
 * Drives a FrameFlow with made-up instants, so deadlines come out to the millisecond and nothing
 * sleeps. Each test builds its own flow with a one-second timeout, plays sent frames, reports,
 * moved output or drops into it, and asks whether another frame may go, how many are in flight or
 * when the wait ends. Frames in flight start that wait; reports and moved output push it back.
 */
#include "door/frame_flow.h"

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
    FrameFlow flow(kTimeout);
    EXPECT_TRUE(flow.maySend());
    flow.sent(at(0));
    EXPECT_TRUE(flow.maySend());
    flow.sent(at(28));
    EXPECT_FALSE(flow.maySend());
    EXPECT_EQ(flow.inFlight(), kMaxFramesInFlight);
    flow.acknowledged(at(40));
    EXPECT_TRUE(flow.maySend());
    flow.acknowledged(at(50));
    EXPECT_EQ(flow.inFlight(), 0);
    EXPECT_EQ(flow.framesSent(), 2u);
}

TEST(DoorFrameFlow, AReportWithNothingInFlightIsNoCredit) {
    FrameFlow flow(kTimeout);
    // The probe's own answers, or a key that sends CSI R, arriving before any frame.
    flow.acknowledged(at(0));
    // Had these two reports been banked as credit, maySend() would still be true after the two
    // frames below.
    flow.acknowledged(at(1));
    flow.sent(at(2));
    flow.sent(at(3));
    EXPECT_FALSE(flow.maySend());
    EXPECT_EQ(flow.inFlight(), 2);
}

TEST(DoorFrameFlow, GivesUpOnlyAfterTheTimeoutWithoutAnySignOfLife) {
    FrameFlow flow(kTimeout);
    EXPECT_FALSE(flow.giveUpAt());
    flow.sent(at(0));
    EXPECT_EQ(flow.giveUpAt(), at(1000));
    // A second frame sent is no sign that the terminal is there.
    flow.sent(at(500));
    EXPECT_EQ(flow.giveUpAt(), at(1000));
    EXPECT_FALSE(flow.givenUp(at(999)));
    EXPECT_TRUE(flow.givenUp(at(1000)));
}

TEST(DoorFrameFlow, ASlowLinkStillMovingBytesIsNotGivenUp) {
    FrameFlow flow(kTimeout);
    flow.sent(at(0));
    flow.outputMoved(at(900));
    flow.outputMoved(at(1800));
    // The last movement at 1800 plus the timeout puts the limit at 2800, that instant included.
    EXPECT_FALSE(flow.givenUp(at(2700)));
    EXPECT_TRUE(flow.givenUp(at(2800)));
    // givenUp() answers for the instant asked: the true at 2800 does not stick once a report
    // empties the flight.
    flow.acknowledged(at(2500));
    EXPECT_FALSE(flow.givenUp(at(100'000))) << "nothing in flight: nothing to wait for";
}

TEST(DoorFrameFlow, AnAnswerRestartsTheClockForTheFramesStillInFlight) {
    FrameFlow flow(kTimeout);
    flow.sent(at(0));
    flow.sent(at(10));
    flow.acknowledged(at(800));
    EXPECT_EQ(flow.giveUpAt(), at(1800));
    // Output moving while nothing is in flight does not stretch the next frame's wait.
    flow.acknowledged(at(900));
    flow.outputMoved(at(5000));
    flow.sent(at(6000));
    EXPECT_EQ(flow.giveUpAt(), at(7000));
}

TEST(DoorFrameFlow, CountsDroppedFramesApart) {
    FrameFlow flow(kTimeout);
    flow.sent(at(0));
    flow.sent(at(1));
    flow.dropped();
    flow.dropped();
    EXPECT_EQ(flow.framesSent(), 2u);
    EXPECT_EQ(flow.framesDropped(), 2u);
    EXPECT_EQ(flow.inFlight(), 2);
}

}  // namespace
}  // namespace tav0lin::door
