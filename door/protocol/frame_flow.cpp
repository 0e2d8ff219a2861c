/*
 * Keeps the deadline for a silent caller and the byte position its cursor reports confirm.
 */
#include "door/protocol/frame_flow.h"

namespace tav0lin::door {

void StallWatch::owing(bool owes, std::uint64_t unconfirmedBytes, SteadyTime now) {
    // Only the change from owing nothing restarts the clock; repeated calls while something is
    // owed must not postpone the deadline.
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
    // With 16,000 bytes unconfirmed, 16,000 / 8,000 adds two seconds to the timeout.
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
    if (requestEnds_.push(requestEnd)) {
        ++sent_;
    }
}

void FrameFlow::acknowledged() {
    if (const auto end = requestEnds_.pop()) {
        confirmed_ = *end;
    }
}

}  // namespace tav0lin::door
