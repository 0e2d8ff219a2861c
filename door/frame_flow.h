#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "driver/frame_pacer.h"

namespace tav0lin::door {

// Frames sent whose cursor report has not come back. Two keep a fast link busy while the caller
// still sees a frame at most two behind; past that a frame is dropped, never queued, so a slow
// link shows the current picture and an Esc is read promptly.
inline constexpr int kMaxFramesInFlight = 2;
// A terminal that neither reads what is sent nor answers for this long is taken for gone.
inline constexpr std::chrono::milliseconds kAnswerTimeout{5000};

// How frames go out to a terminal that acknowledges each one with a cursor report: the counting
// only, with the times given by the caller.
class FrameFlow {
  public:
    explicit FrameFlow(std::chrono::milliseconds answerTimeout = kAnswerTimeout)
        : answerTimeout_(answerTimeout) {}

    // Whether another frame may be sent now.
    bool maySend() const { return inFlight_ < kMaxFramesInFlight; }
    // A frame and its report request were queued at `now`.
    void sent(SteadyTime now);
    // A frame skipped because the link was busy.
    void dropped() { ++dropped_; }
    // A cursor report came back: the oldest frame in flight arrived. A report with nothing in
    // flight (an answer to the probe, or one the caller's keys produced) changes nothing.
    void acknowledged(SteadyTime now);
    // Bytes left the door for the caller: a slow link is still moving.
    void outputMoved(SteadyTime now);

    // When the terminal is to be given up if nothing moves before; nothing while no frame is in
    // flight.
    std::optional<SteadyTime> giveUpAt() const;
    bool givenUp(SteadyTime now) const;

    int inFlight() const { return inFlight_; }
    std::uint64_t framesSent() const { return sent_; }
    std::uint64_t framesDropped() const { return dropped_; }

  private:
    std::chrono::milliseconds answerTimeout_;
    int inFlight_ = 0;
    // The last sign of life while frames were in flight.
    SteadyTime lastProgress_{};
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tav0lin::door
