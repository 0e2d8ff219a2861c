#include "door/pictures/link_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;

const SteadyTime kStart{};

LinkEstimate link(double kilobytesPerSecond, std::chrono::microseconds roundTrip) {
    return {kilobytesPerSecond * 1000.0, roundTrip};
}

std::size_t rungNamed(std::string_view name) {
    const auto ladder = synctermLadder(true);
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        if (ladder[i].name == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no rung " << name;
    return 0;
}

TEST(DoorLinkChoice, TheBestPictureTheLinkCarriesAtTheFullRateThenAtTwentyAFrameSecond) {
    struct Case {
        const char* link;
        LinkEstimate measured;
        std::string_view current;
        std::string_view chosen;
    };
    const Case cases[] = {
        // Loopback and a LAN: the zoomed sixel, exact and the least work, at 4.6 MB/s with
        // headroom; then JPEG XL's exact frames, 2.0 MB/s with headroom.
        {"loopback", link(50'000, 100us), "jxl-d2", "sixel-zoomed"},
        {"7 MB/s", link(7'000, 1ms), "jxl-lossless", "sixel-zoomed"},
        {"5 MB/s", link(5'000, 1ms), "jxl-lossless", "jxl-lossless"},
        {"3 MB/s", link(3'000, 2ms), "jxl-d2", "jxl-lossless"},
        // 2 MB/s carries lossless but not with headroom: distance 1 (627 KB/s).
        {"2 MB/s", link(2'000, 2ms), "jxl-d2", "jxl-d1"},
        {"2 MB/s, exact now", link(2'000, 2ms), "jxl-lossless", "jxl-lossless"},
        {"500 KB/s", link(500, 20ms), "jxl-d2", "jxl-d2"},
        // Distance 2 no longer at 35 a second, distance 3 is (305 KB/s).
        {"330 KB/s", link(330, 20ms), "jxl-d2", "jxl-d3"},
        // 100 KB/s carries no rung at 35 a second: the best at 20 (d3 at 8.7 KB is 11 a second,
        // d6 at 5.5 KB 18): none, so the coarsest.
        {"100 KB/s", link(100, 30ms), "jxl-d2", "jxl-d6"},
        {"11 KB/s", link(11, 150ms), "jxl-d2", "jxl-d6"},
        // 200 KB/s: d6 (5.5 KB) still keeps 35 a second, which comes first.
        {"200 KB/s", link(200, 10ms), "jxl-d2", "jxl-d6"},
        // 150 KB/s: no rung at 35 (d6 at 27); the best at 20 or more is d4 (7.1 KB, 21).
        {"150 KB/s", link(150, 10ms), "jxl-d2", "jxl-d4"},
        // A long round trip caps the rate at two frames a trip whatever the throughput:
        // 100 ms gives 20 a second at best; 150 ms 13 for every rung, so the best picture.
        {"fast but far", link(5'000, 150ms), "jxl-d2", "jxl-lossless"},
        {"fast, 95 ms away", link(5'000, 95ms), "jxl-d2", "jxl-d1"},
        // 200 ms away: every rung gets under 10 a second; the exact picture gets as many as
        // the coarsest, within a tenth.
        {"fast, 200 ms away", link(5'000, 200ms), "jxl-d2", "jxl-lossless"},
        // Not yet measured: what is sent stays.
        {"unknown", LinkEstimate{}, "jxl-d2", "jxl-d2"},
    };
    for (const Case& c : cases) {
        const std::size_t current = rungNamed(c.current);
        const std::size_t chosen = chooseRung(synctermLadder(true), c.measured, current,
                                              synctermLadder(true)[current].bytesPerFrame);
        EXPECT_EQ(synctermLadder(true)[chosen].name, c.chosen) << c.link;
    }
}

TEST(DoorLinkChoice, AChoiceHoldsNearItsEdgeAndFollowsTheFramesMeasuredSize) {
    const std::size_t d2 = rungNamed("jxl-d2");
    const std::size_t d3 = rungNamed("jxl-d3");
    const double d2Bytes = synctermLadder(true)[d2].bytesPerFrame;
    // d2 needs 399 KB/s at 35 a second: at 380 it keeps 33 a second, within the share kept.
    EXPECT_EQ(chooseRung(synctermLadder(true), link(380, 1ms), d2, d2Bytes), d2);
    // From d3 the link must carry d2 with headroom before it is taken again: 400 KB/s is not
    // enough, 560 is.
    const double d3Bytes = synctermLadder(true)[d3].bytesPerFrame;
    EXPECT_EQ(chooseRung(synctermLadder(true), link(400, 1ms), d3, d3Bytes), d3);
    EXPECT_EQ(chooseRung(synctermLadder(true), link(560, 1ms), d3, d3Bytes), d2);
    // Frames half again as large as the table's (a busier board): 500 KB/s no longer carries
    // d2 at 35 a second, and d3 would, so it steps down.
    EXPECT_EQ(chooseRung(synctermLadder(true), link(500, 1ms), d2, d2Bytes * 1.5), d3);
}

TEST(DoorLinkChoice, TheLadderWithoutSixelStartsAtExactJpegXl) {
    EXPECT_EQ(synctermLadder(false).front().name, "jxl-lossless");
    EXPECT_EQ(synctermLadder(false).size() + 1, synctermLadder(true).size());
    EXPECT_EQ(synctermLadder(false)[rungOf(synctermLadder(false), kJpegXlDefaultQuality)].name,
              "jxl-d2");
    EXPECT_EQ(rungOf(synctermLadder(true), kJpegXlLosslessQuality), 1u);
    // Sizes fall down the ladder: each rung is a cheaper picture than the one above.
    const auto ladder = synctermLadder(true);
    for (std::size_t i = 1; i < ladder.size(); ++i) {
        EXPECT_LT(ladder[i].bytesPerFrame, ladder[i - 1].bytesPerFrame) << ladder[i].name;
    }
}

TEST(DoorLinkChoice, FramesCarriedAreCappedByTheIntroTheThroughputAndTheRoundTrip) {
    EXPECT_DOUBLE_EQ(framesPerSecondCarried(10'000, link(10'000, 0us)), 35.0);
    EXPECT_DOUBLE_EQ(framesPerSecondCarried(10'000, link(100, 0us)), 10.0);
    // Two frames in flight over 200 ms less their transfer: at most 2 / 0.21 a second.
    EXPECT_NEAR(framesPerSecondCarried(10'000, link(1'000, 200ms)), 2.0 / 0.21, 1e-9);
    EXPECT_EQ(framesPerSecondCarried(10'000, LinkEstimate{}), 0.0);
}

TEST(DoorLinkMeter, ThroughputFromTheReportsSpacingOnABusyLinkAndTheTripOnAnIdleOne) {
    // A link of 100 KB/s 20 ms away, kept busy: frames of 10 KB queued back to back arrive
    // 100 ms apart.
    LinkMeter busy;
    busy.sent(kStart, 10'000);
    busy.sent(kStart + 1ms, 10'000);
    busy.acknowledged(kStart + 120ms);  // 100 ms on the wire, 20 ms back
    busy.sent(kStart + 120ms, 10'000);
    busy.acknowledged(kStart + 220ms);
    busy.sent(kStart + 220ms, 10'000);
    busy.acknowledged(kStart + 320ms);
    const LinkEstimate measured = busy.estimate(kStart + 320ms);
    EXPECT_NEAR(measured.bytesPerSecond, 100'000, 1);
    EXPECT_EQ(measured.roundTrip, 20ms);
    EXPECT_EQ(busy.framesAcknowledged(), 3u);
    EXPECT_EQ(busy.bytesAcknowledged(), 30'000u);

    // An idle link: each frame's trip alone, 10 KB in 5 ms of a fast link plus 1 ms back.
    LinkMeter idle;
    for (int i = 0; i < 3; ++i) {
        const SteadyTime at = kStart + i * 28ms;
        idle.sent(at, 10'000);
        idle.acknowledged(at + 6ms);
    }
    // The trip is the bound of what is known: 10 KB in 6 ms.
    EXPECT_NEAR(idle.estimate(kStart + 62ms).bytesPerSecond, 10'000 / 0.006, 1);

    // 100 ms away on a 5 MB/s link, two 10 KB frames in flight at a time: each sent as a report
    // frees its place, arriving 100 ms plus 2 ms later. Known from the probe, the round trip
    // leaves the bytes' own 2 ms.
    LinkMeter far;
    far.knowRoundTrip(100ms);
    far.sent(kStart, 10'000);
    far.sent(kStart + 28ms, 10'000);
    far.acknowledged(kStart + 102ms);
    far.sent(kStart + 102ms, 10'000);
    far.acknowledged(kStart + 130ms);
    far.sent(kStart + 130ms, 10'000);
    far.acknowledged(kStart + 204ms);
    far.acknowledged(kStart + 232ms);
    const LinkEstimate distant = far.estimate(kStart + 232ms);
    EXPECT_NEAR(distant.bytesPerSecond, 5'000'000, 1);
    EXPECT_EQ(distant.roundTrip, 100ms);

    // Samples older than the window are forgotten; a report with nothing in flight counts
    // nothing.
    EXPECT_EQ(idle.estimate(kStart + 62ms + kLinkWindow + 1ms), LinkEstimate{});
    // The call's end tells the link as it was last measured, however long ago.
    EXPECT_EQ(idle.lastEstimate(), idle.estimate(kStart + 62ms));
    LinkMeter none;
    none.acknowledged(kStart);
    EXPECT_EQ(none.estimate(kStart), LinkEstimate{});
    EXPECT_EQ(none.lastEstimate(), LinkEstimate{});
}

// A link carries the door's frames in order at `bytesPerSecond`, half its round trip each way;
// the door sends a frame each of the intro's ticks while fewer than two are in flight.
struct ModelLink {
    double bytesPerSecond;
    std::chrono::microseconds roundTrip;
    // The probe's answer, which a terminal busy with its start may give late.
    std::optional<std::chrono::microseconds> probeAnswer;
    // The first frame's report comes this much later than the link alone would bring it.
    std::chrono::microseconds firstReportLate{0};
};

LinkEstimate measureOver(const ModelLink& model, std::chrono::milliseconds callLength) {
    LinkMeter meter;
    if (model.probeAnswer) {
        meter.knowRoundTrip(*model.probeAnswer);
    }
    constexpr auto kTick = std::chrono::microseconds{1'000'000 / 35};
    // The sizes of JPEG XL frames at distance 2, from the intro's quiet and busy frames.
    constexpr std::size_t kSizes[] = {9'700, 11'400, 12'300, 10'500};
    std::vector<SteadyTime> reports;
    std::size_t answered = 0;
    SteadyTime arrived = kStart;
    std::size_t sent = 0;
    for (SteadyTime tick = kStart; tick < kStart + callLength; tick += kTick) {
        while (answered < reports.size() && reports[answered] <= tick) {
            meter.acknowledged(reports[answered++]);
        }
        if (reports.size() - answered >= 2) {
            continue;
        }
        const std::size_t bytes = kSizes[sent % std::size(kSizes)];
        meter.sent(tick, bytes);
        arrived = std::max(arrived, tick + model.roundTrip / 2) +
                  std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                      static_cast<double>(bytes) / model.bytesPerSecond));
        SteadyTime report = arrived + model.roundTrip / 2;
        if (sent == 0) {
            report += model.firstReportLate;
        }
        // A terminal answers in order.
        reports.push_back(reports.empty() ? report : std::max(report, reports.back()));
        ++sent;
    }
    while (answered < reports.size() && reports[answered] <= kStart + callLength) {
        meter.acknowledged(reports[answered++]);
    }
    return meter.estimate(kStart + callLength);
}

// A probe answered late or a late first report never has the link taken for faster than it is;
// where the frames show its rate, that is what is measured. (A probe late on every round by
// less than the frames' own delay cannot be told from a far link; the probe takes its quickest
// round, so one late answer does not do that.)
TEST(DoorLinkMeter, ReportTimingsNeverOverrateTheLink) {
    struct Case {
        const char* what;
        ModelLink model;
        // The least share of the link's rate measured, and the round trip's bounds.
        double leastShare;
        std::chrono::microseconds fewestTrip;
        std::chrono::microseconds mostTrip;
    };
    const Case cases[] = {
        {"1000 KB/s, the probe answered at once", {1e6, 200us, 200us}, 0.98, 200us, 200us},
        // Before, 97,595 KB/s and a 50.2 ms round trip.
        {"1000 KB/s, the probe's answer 50 ms late", {1e6, 200us, 50ms}, 0.95, 0us, 200us},
        // Kept busy, the link's reports come a frame's transfer apart, and its round trip shows
        // the frame queued ahead.
        {"300 KB/s, a busy link", {300e3, 200us, 200us}, 0.95, 200us, 10ms},
        {"1000 KB/s, no probe", {1e6, 200us, std::nullopt}, 0.95, 0us, 200us},
        {"5 MB/s 100 ms away, the probe right", {5e6, 100ms, 100ms}, 0.98, 100ms, 100ms},
        // Far and the probe late too: taken slower than it is, never faster.
        {"5 MB/s 100 ms away, the probe's answer 50 ms late",
         {5e6, 100ms, 150ms},
         0.02,
         0us,
         100ms},
        {"1000 KB/s, the first report 300 ms late", {1e6, 200us, 200us, 300ms}, 0.98, 200us, 200us},
        {"1000 KB/s, the probe and the first report late",
         {1e6, 200us, 50ms, 300ms},
         0.95,
         0us,
         200us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto length : {500ms, 1000ms, 5000ms}) {
            SCOPED_TRACE(length.count());
            const LinkEstimate measured = measureOver(c.model, length);
            ASSERT_GT(measured.bytesPerSecond, 0);
            EXPECT_LE(measured.bytesPerSecond, c.model.bytesPerSecond * 1.001);
            EXPECT_GE(measured.bytesPerSecond, c.model.bytesPerSecond * c.leastShare);
            EXPECT_GE(measured.roundTrip, c.fewestTrip);
            EXPECT_LE(measured.roundTrip, c.mostTrip);
        }
    }
}

// No more goes out than the link carries in about a second, so that an Esc or a coarser picture
// waits behind no more; a frame alone always may.
TEST(DoorLinkMeter, KeepsAboutASecondInFlight) {
    constexpr std::size_t kSixel = 131'000;
    constexpr std::size_t kJpegXl = 11'000;
    // Measured at `bytesPerSecond` by two frames, each sent as the one before was reported.
    const auto measured = [](double bytesPerSecond, std::size_t bytes) {
        LinkMeter meter;
        meter.knowRoundTrip(1ms);
        const auto transfer = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
        SteadyTime at = kStart;
        for (int i = 0; i < 2; ++i) {
            meter.sent(at, bytes);
            at += 1ms + transfer;
            meter.acknowledged(at);
        }
        return std::pair{meter, at};
    };
    LinkMeter unmeasured;
    unmeasured.sent(kStart, kSixel);
    EXPECT_TRUE(unmeasured.roomFor(kSixel, kStart + 1ms)) << "before any measure";

    auto [fast, fastAt] = measured(4.6e6, kSixel);
    EXPECT_TRUE(fast.roomFor(kSixel, fastAt)) << "none in flight";
    fast.sent(fastAt, kSixel);
    EXPECT_TRUE(fast.roomFor(kSixel, fastAt + 1ms)) << "two frames of a fast link";
    // At the next tick the frame should long have been reported: the link has slowed.
    EXPECT_FALSE(fast.roomFor(kSixel, fastAt + 70ms)) << "the frame out is late";
    // The link fell after that: the frame out for 1.5 s shows it carries under 88 KB/s now.
    EXPECT_FALSE(fast.roomFor(kSixel, fastAt + 1500ms));
    EXPECT_FALSE(fast.roomFor(kJpegXl, fastAt + 1500ms)) << "the frame out is more than a second";

    auto [thin, thinAt] = measured(30e3, kSixel);
    EXPECT_TRUE(thin.roomFor(kSixel, thinAt)) << "a frame alone";
    thin.sent(thinAt, kSixel);
    EXPECT_FALSE(thin.roomFor(kSixel, thinAt + 1ms)) << "4.4 s of a 30 KB/s link";
    auto [thinSmall, thinSmallAt] = measured(30e3, kJpegXl);
    thinSmall.sent(thinSmallAt, kJpegXl);
    EXPECT_TRUE(thinSmall.roomFor(kJpegXl, thinSmallAt + 1ms)) << "two small frames in 0.8 s";
    thinSmall.sent(thinSmallAt + 1ms, kJpegXl);
    EXPECT_FALSE(thinSmall.roomFor(kJpegXl, thinSmallAt + 2ms)) << "three take 1.1 s";

    // 100 ms away, two frames in flight keep the rate: the first is not late at the next tick.
    LinkMeter far;
    far.knowRoundTrip(100ms);
    far.sent(kStart, kJpegXl);
    far.acknowledged(kStart + 102ms);
    far.sent(kStart + 102ms, kJpegXl);
    far.acknowledged(kStart + 204ms);
    far.sent(kStart + 204ms, kJpegXl);
    EXPECT_TRUE(far.roomFor(kJpegXl, kStart + 233ms));
    EXPECT_FALSE(far.roomFor(kJpegXl, kStart + 204ms + 250ms)) << "out 2.5 times its trip";
}

TEST(DoorLinkChoice, TheSummarySaysTheLastFormItsChangesAndTheLink) {
    EXPECT_EQ(describePicture({"jxl-d2", 1, link(2'010.3, 1200us)}),
              "jxl-d2 last after 1 change, link 2010.3 KB/s and 1.2 ms round trip");
    EXPECT_EQ(describePicture({"sixel-zoomed", 3, link(4'625, 100us)}),
              "sixel-zoomed last after 3 changes, link 4625.0 KB/s and 0.1 ms round trip");
    EXPECT_EQ(describePicture({"jxl-d2", 0, link(400, 1ms)}),
              "jxl-d2 throughout, link 400.0 KB/s and 1.0 ms round trip");
    // A fixed form: the link alone.
    EXPECT_EQ(describePicture({"", 0, link(52.1, 200us)}), "link 52.1 KB/s and 0.2 ms round trip");
    EXPECT_EQ(describePicture({"", 0, LinkEstimate{}}), "link not measured");
}

}  // namespace
}  // namespace tav0lin::door
