#pragma once

// What the caller's link carries, measured from the cursor report the terminal sends back for
// every frame, and the picture's quality chosen from it: the best picture that keeps the
// intro's frame rate, a coarser one before the rate falls below kLowestGoodFramesPerSecond.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "door/pictures/jpeg_xl_encoder.h"
#include "driver/frame_pacer.h"
#include "machine/ring_queue.h"

namespace tav0lin::door {

// The link as measured: its throughput (0 until a frame came back) and round trip.
struct LinkEstimate {
    double bytesPerSecond = 0;
    std::chrono::microseconds roundTrip{0};
    bool operator==(const LinkEstimate&) const = default;
};

// Over this window the best throughput and the shortest round trip stand.
inline constexpr std::chrono::milliseconds kLinkWindow{2000};
// The most a door keeps in flight, in time at the link's rate: an Esc, and a coarser picture
// when the link slows, reach the caller behind no more than this.
inline constexpr std::chrono::milliseconds kMostTimeInFlight{1000};

// Fed with each frame as it is queued and each cursor report as it comes; frames are reported
// in order. A frame's throughput sample is its bytes over the time they took to arrive, seen
// from the door: from its sending plus the round trip, or the report of the frame before,
// whichever is later, to its report. On a busy link that is the reports' spacing, on an idle
// one the frame's trip less the round trip.
// The round trip taken out is the one measured before the frames (the probe's, with few bytes
// in it) while no report comes sooner; unknown, it counts as none and an idle link's throughput
// is taken low. A report sooner than that shows the probe's answer was late (a terminal busy as
// the call began): the round trip is then at most the least report delay less that frame's
// bytes at the throughput no sample can overstate (a frame's bytes over its whole trip), so
// that no frame has more taken out than its own delay. Every sample is worked out again from
// the window's reports with the round trip as it stands then: none taken with a wrong round
// trip outlives the next report. The throughput is the second best sample, so that no single
// one sets it (a report the terminal held up brings the next on its heels, a frame carried in
// no time); a lone sample gives what no sample overstates. The round trip given is the least
// report delay less its bytes at the throughput, never less than a probe's no report belies.
class LinkMeter {
  public:
    // The round trip measured before the frames, such as the probe's.
    void knowRoundTrip(std::chrono::microseconds roundTrip) { knownRoundTrip_ = roundTrip; }
    void sent(SteadyTime now, std::size_t bytes);
    void acknowledged(SteadyTime now);
    LinkEstimate estimate(SteadyTime now) const;
    // The link as measured when the last report came, however long ago: what a call's end
    // tells of it.
    LinkEstimate lastEstimate() const { return reported_ ? estimate(lastReport_) : LinkEstimate{}; }

    // Whether a frame of `bytes` may join those in flight: always when none is, never while the
    // oldest is late (out for twice what the link as measured takes for all in flight), else
    // while all of them take no more than kMostTimeInFlight at the link's rate, as measured or
    // as slow as the oldest frame in flight shows it is now. Before the first measure, any
    // number.
    bool roomFor(std::size_t bytes, SteadyTime now) const;

    std::uint64_t framesAcknowledged() const { return framesAcknowledged_; }
    std::uint64_t bytesAcknowledged() const { return bytesAcknowledged_; }

  private:
    struct InFlight {
        SteadyTime sentAt{};
        std::size_t bytes = 0;
    };
    // A frame's report: when it came, when the frame was sent, and when the frame before it
    // was reported (its sending when none was).
    struct Sample {
        SteadyTime at{};
        SteadyTime sentAt{};
        SteadyTime readyAt{};
        std::size_t bytes = 0;
    };
    // More than the frames a door keeps in flight: a report for a frame the meter never saw
    // counts nothing.
    static constexpr std::size_t kMostInFlight = 4;
    // At the intro's rate the window holds 70 frames.
    static constexpr std::size_t kSamples = 128;

    RingQueue<InFlight, kMostInFlight> inFlight_;
    std::size_t bytesInFlight_ = 0;
    std::array<Sample, kSamples> samples_{};
    std::size_t nextSample_ = 0;
    std::size_t sampleCount_ = 0;
    SteadyTime lastReport_{};
    bool reported_ = false;
    std::chrono::microseconds knownRoundTrip_{0};
    std::uint64_t framesAcknowledged_ = 0;
    std::uint64_t bytesAcknowledged_ = 0;
};

// The frame rate below which a coarser picture is taken, if one reaches it.
inline constexpr double kLowestGoodFramesPerSecond = 20.0;
// A better picture is taken only when the link carries it with this much to spare, and the
// current one is kept while it reaches this share of the rate: no flapping between two.
inline constexpr double kHeadroomToImprove = 1.3;
inline constexpr double kShareToKeep = 0.9;

enum class PictureForm : std::uint8_t { kSixel, kJpegXl };

// One picture the door can send, best first, with the bytes its frame takes (the median of the
// intro's frames, a JPEG XL command's base64 included, measured by bench/door_bench.cpp).
struct PictureRung {
    std::string_view name;
    PictureForm form;
    JpegXlQuality quality;
    double bytesPerFrame;
};

// SyncTERM's pictures, best first: with `withSixel` the zoomed sixel (exact, and the least work
// for the door), then JPEG XL exact, then at distances 1 to 6.
std::span<const PictureRung> synctermLadder(bool withSixel);
// The JPEG XL rung of `quality`; the last rung when the ladder has none.
std::size_t rungOf(std::span<const PictureRung> ladder, JpegXlQuality quality);

// The frames a second a link carries of frames of `bytes`: no more than the intro makes, the
// throughput allows, or the frames in flight allow over the round trip.
double framesPerSecondCarried(double bytes, const LinkEstimate& link);

// The rung to send next. `current` is the rung sent now, its frames measured at
// `currentBytesPerFrame` (the others' sizes scaled alike). Where no rung reaches 20 a second,
// the best within kShareToKeep of the most frames any rung gets: a link bound by its round trip
// gets the best picture at that rate, a thin one the coarsest. Without a measurement the rung
// stays.
std::size_t chooseRung(std::span<const PictureRung> ladder, const LinkEstimate& link,
                       std::size_t current, double currentBytesPerFrame);

// The door's picture at the end of a call, for its exit line: the form sent last, how often it
// changed, and the link as last measured.
struct PictureSummary {
    // Empty for a form that does not follow the link.
    std::string form;
    std::uint32_t formChanges = 0;
    LinkEstimate link{};
};

// "jxl-d2 last after 1 change, link 2010.3 KB/s and 1.2 ms round trip", "jxl-d2 throughout,
// link ..."; for a fixed form the link alone, "link 52.1 KB/s and 0.2 ms round trip" or "link
// not measured".
std::string describePicture(const PictureSummary& summary);

}  // namespace tav0lin::door
