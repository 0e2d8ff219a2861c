/*
 * Decides when the next piece of a tune may go to the caller, and when the picture may start
 * between stores. Each call to sent records when a store began and where it ended, and next and
 * pictureMayStart judge by those records.
 */
#include "door/music/store_schedule.h"

#include <algorithm>

namespace tav0lin::door {

StoreStep StoreSchedule::next(const TuneExchange& music, const StoreLink& link,
                              SteadyTime now) const {
    if (music.storeNext()) {
        // Before the picture, a store waits until the last one is confirmed and it fits the head
        // start. Afterwards, at least one frame must go out between stores.
        const bool lastUnread = music.storesConfirmed() < music.storesEnded();
        const bool hold = link.pictureStarted ? link.framesSent == framesAtStoreEnd_
                                              : lastUnread || !fits(music.storeBytes(), now);
        if (hold) {
            return StoreStep::kHold;
        }
    }
    if (!link.drained || link.backlogBytes > kLinkBacklogBytes) {
        return StoreStep::kWaitForLink;
    }
    return StoreStep::kSend;
}

void StoreSchedule::sent(TuneExchange& music, std::uint64_t framesSent, std::uint64_t bytesQueued,
                         SteadyTime now) {
    // Taken before music.sent() moves the exchange on, so a store that begins and ends in one step
    // is still recorded.
    const bool storing = music.midStore() || music.storeNext();
    if (music.storeNext()) {
        lastBegan_ = now;
        lastBeganBytes_ = music.storeBytes();
        if (!headStartEnds_) {
            headStartEnds_ = now + kStoreHeadStart;
        }
    }
    music.sent();
    if (storing && !music.midStore()) {
        framesAtStoreEnd_ = framesSent;
        const std::size_t store = music.storesEnded() - 1;
        if (store < requestEnds_.size()) {
            requestEnds_[store] = bytesQueued;
        }
    }
}

bool StoreSchedule::pictureMayStart(const TuneExchange& music, SteadyTime now) const {
    if (music.finished()) {
        return true;
    }
    if (!headStartEnds_ || (!music.midStore() && !music.storeNext())) {
        return false;
    }
    return !music.midStore() && (now >= *headStartEnds_ || !fits(music.storeBytes(), now));
}

std::uint64_t StoreSchedule::confirmedBytes(std::size_t storesConfirmed) const {
    if (storesConfirmed == 0) {
        return 0;
    }
    // Entry 0 belongs to the first store, hence the minus one; counts past the array use its last
    // entry.
    return requestEnds_[std::min(storesConfirmed, requestEnds_.size()) - 1];
}

bool StoreSchedule::fits(std::size_t bytes, SteadyTime now) const {
    // With no earlier store to measure by, the first one is let through.
    if (!headStartEnds_ || lastBeganBytes_ == 0) {
        return true;
    }
    // The last store took this long from its first byte to the caller's confirmation, or more.
    const auto taken = now - lastBegan_;
    // Scales by size: if 1000 bytes have taken 2 s, 3000 bytes are expected to take 6 s.
    const auto expected =
        taken * static_cast<std::int64_t>(bytes) / static_cast<std::int64_t>(lastBeganBytes_);
    return now + expected <= *headStartEnds_;
}

}  // namespace tav0lin::door
