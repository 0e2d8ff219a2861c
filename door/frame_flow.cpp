/*
 * Tracks how long a terminal that owes an answer may stay still, and which sent frames are
 * unconfirmed. Callers pass in the times and byte positions.
 */
#include "door/frame_flow.h"

#include <algorithm>

namespace tav0lin::door {

void StallWatch::owing(bool owes, std::uint64_t unconfirmedBytes, SteadyTime now) {
    // Only the change to owing starts the clock; repeated calls while owing do not extend it.
    if (owes && !owes_) {
        lastMoved_ = now;
    }
    owes_ = owes;
    unconfirmedBytes_ = unconfirmedBytes;
}

void StallWatch::moved(SteadyTime now) {
    if (owes_) {
        lastMoved_ = now;
    }
}

std::optional<SteadyTime> StallWatch::giveUpAt() const {
    if (!owes_) {
        return std::nullopt;
    }
    const auto reading =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
            static_cast<double>(unconfirmedBytes_) / kSlowestReaderBytesPerSecond));
    return lastMoved_ + timeout_ + reading;
}

bool StallWatch::givenUp(SteadyTime now) const {
    const auto at = giveUpAt();
    return at && now >= *at;
}

void FrameFlow::sent(std::uint64_t requestEnd) {
    if (inFlight_ == kMaxFramesInFlight) {
        return;
    }
    requestEnds_[static_cast<std::size_t>(inFlight_)] = requestEnd;
    ++inFlight_;
    ++sent_;
}

void FrameFlow::acknowledged() {
    if (inFlight_ == 0) {
        return;
    }
    // Ends are kept oldest first: with 100 and 250 in flight, this confirms 100 and moves 250 to
    // the front.
    confirmed_ = requestEnds_[0];
    std::shift_left(requestEnds_.begin(), requestEnds_.end(), 1);
    --inFlight_;
}

}  // namespace tav0lin::door
