#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "driver/frame_pacer.h"
#include "machine/ring_queue.h"

namespace tav0lin::door {

// Frames sent whose cursor report has not come back. Two keep a fast link busy while the caller
// still sees a frame at most two behind; past that a frame is dropped, never queued, so a slow
// link shows the current picture and an Esc is read promptly.
inline constexpr int kMaxFramesInFlight = 2;
// A terminal that neither reads what is sent nor answers for this long is taken for gone.
inline constexpr std::chrono::milliseconds kAnswerTimeout{5000};

// The slowest reader the answer timeout allows for: bytes that have left the door's link but
// that the caller is not known to have read (a report confirms them) may still sit in its own
// buffers, and at this rate it takes that much longer to answer. About 64 kbit/s, below a
// 115,200 bit/s line.
inline constexpr std::uint32_t kSlowestReaderBytesPerSecond = 8000;

// Whether the caller is still there while the door waits on them: while anything is owed (bytes
// that have not reached the caller, reports for frames in flight) some sign of life must come
// within the timeout, and the time the slowest reader takes to read what it has not confirmed.
// The times are given by the caller.
class StallWatch {
  public:
    explicit StallWatch(std::chrono::milliseconds timeout = kAnswerTimeout) : timeout_(timeout) {}

    // Whether the caller owes the door anything at `now`, and the bytes sent it has not
    // confirmed; the clock starts when something becomes owed.
    void owing(bool owes, std::uint64_t unconfirmedBytes, SteadyTime now);
    // A sign of life: bytes reached the caller, or a report came back.
    void moved(SteadyTime now);

    // When the caller is to be given up if nothing moves before; nothing while nothing is owed.
    std::optional<SteadyTime> giveUpAt() const;
    bool givenUp(SteadyTime now) const;

  private:
    std::chrono::milliseconds timeout_;
    bool owes_ = false;
    std::uint64_t unconfirmedBytes_ = 0;
    SteadyTime lastMoved_{};
};

// How frames go out to a terminal that acknowledges each one with a cursor report: the counting
// only, with the times given by the caller.
class FrameFlow {
  public:
    // Whether another frame may be sent now.
    bool maySend() const { return !requestEnds_.full(); }
    // A frame and its report request were queued, the request ending at byte `requestEnd` of
    // what the link carries.
    void sent(std::uint64_t requestEnd);
    // A frame skipped because the link was busy.
    void dropped() { ++dropped_; }
    // A cursor report came back: the oldest frame in flight arrived. A report with nothing in
    // flight (an answer to the probe, or one the caller's keys produced) changes nothing.
    void acknowledged();
    // Where the caller has read up to, as its last report shows.
    std::uint64_t confirmedBytes() const { return confirmed_; }

    int inFlight() const { return static_cast<int>(requestEnds_.size()); }
    std::uint64_t framesSent() const { return sent_; }
    std::uint64_t framesDropped() const { return dropped_; }

  private:
    // Where the requests in flight end, oldest first.
    RingQueue<std::uint64_t, kMaxFramesInFlight> requestEnds_;
    std::uint64_t confirmed_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tav0lin::door
