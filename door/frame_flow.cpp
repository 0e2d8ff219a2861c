/*
 * Tracks one progress time while frames are in flight and derives the give-up time by adding the
 * answer timeout.
 */
#include "door/frame_flow.h"

namespace tav0lin::door {

void FrameFlow::sent(SteadyTime now) {
    // Only the first frame after an idle spell restarts the wait; a second must not extend the
    // first one's.
    if (inFlight_ == 0) {
        lastProgress_ = now;
    }
    ++inFlight_;
    ++sent_;
}

void FrameFlow::acknowledged(SteadyTime now) {
    if (inFlight_ == 0) {
        return;
    }
    --inFlight_;
    lastProgress_ = now;
}

void FrameFlow::outputMoved(SteadyTime now) {
    if (inFlight_ > 0) {
        lastProgress_ = now;
    }
}

std::optional<SteadyTime> FrameFlow::giveUpAt() const {
    if (inFlight_ == 0) {
        return std::nullopt;
    }
    return lastProgress_ + answerTimeout_;
}

bool FrameFlow::givenUp(SteadyTime now) const {
    const auto at = giveUpAt();
    return at && now >= *at;
}

}  // namespace tav0lin::door
