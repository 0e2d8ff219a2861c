#include "door/frame_flow.h"

namespace tav0lin::door {

void StallWatch::owing(bool owes, SteadyTime now) {
    if (owes && !owes_) {
        lastMoved_ = now;
    }
    owes_ = owes;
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
    return lastMoved_ + timeout_;
}

bool StallWatch::givenUp(SteadyTime now) const {
    const auto at = giveUpAt();
    return at && now >= *at;
}

void FrameFlow::sent() {
    ++inFlight_;
    ++sent_;
}

void FrameFlow::acknowledged() {
    if (inFlight_ > 0) {
        --inFlight_;
    }
}

}  // namespace tav0lin::door
