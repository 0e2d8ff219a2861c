#pragma once

// The picture's quality chosen from the link as measured (door/protocol/link_meter.h): the best
// picture that keeps the intro's frame rate, a coarser one before the rate falls below
// kLowestGoodFramesPerSecond.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "door/pictures/jpeg_xl_encoder.h"
#include "door/protocol/link_meter.h"
#include "driver/frame_pacer.h"

namespace tav0lin::door {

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

// After a change of rung the link is measured for this long, and over at least this many frames,
// before the next: long enough for the frames of the new rung to be reported.
inline constexpr std::chrono::milliseconds kTimeBetweenChoices{1000};
inline constexpr std::uint64_t kFramesBetweenChoices = 4;
// A picture the link could not keep is not taken again for a while: twice as long each time it
// fails again soon after, so that a link which takes a small frame at once but not a large one
// (a buffer on the way) does not flap between the two.
inline constexpr std::chrono::milliseconds kFirstBackOff{4000};
inline constexpr std::chrono::milliseconds kLongestBackOff{64000};

// The rung a form that follows the link sends, from chooseRung as the frames go, no sooner than
// kTimeBetweenChoices and kFramesBetweenChoices after the last change, and never a rung better
// than one the link failed to keep while that one's back-off lasts. Pure: the times and the
// frames' sizes are given.
class RungFollower {
  public:
    RungFollower(std::span<const PictureRung> ladder, std::size_t rung)
        : ladder_(ladder), rung_(rung) {}

    // A frame of `bytes` went out at the current rung.
    void framed(std::size_t bytes);
    // Before a frame at `now`, with the link as measured: moves to the rung to send from now on,
    // and says whether it changed.
    bool follow(const LinkEstimate& link, SteadyTime now);

    std::size_t rung() const { return rung_; }
    const PictureRung& current() const { return ladder_[rung_]; }
    // How often the rung changed.
    std::uint32_t changes() const { return changes_; }

  private:
    std::span<const PictureRung> ladder_;
    std::size_t rung_;
    // The running mean of the frames' sizes at this rung, following the last few dozen.
    double meanFrameBytes_ = 0;
    std::uint64_t framesSinceChoice_ = 0;
    std::optional<SteadyTime> lastChoice_;
    // The best rung allowed until allowedAgainAt_, after a step down.
    std::size_t bestAllowed_ = 0;
    SteadyTime allowedAgainAt_{};
    std::optional<SteadyTime> lastStepDown_;
    std::chrono::milliseconds backOff_ = kFirstBackOff;
    std::uint32_t changes_ = 0;
};

}  // namespace tav0lin::door
