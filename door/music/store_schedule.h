#pragma once

// When the tune's files go into the caller's cache, among the door's frames: the stores' part of
// the door's one loop, as rules on what the loop tells it. Pure: the times, the frames sent and
// what the link holds are given; the door sends what TuneExchange gives when next() says so.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "door/music/syncterm_music.h"
#include "driver/frame_pacer.h"

namespace tav0lin::door {

// The picture waits this long at most for the tune's files to be stored, so that on a link that
// takes them at once the music starts with the first frame; on a slower one the picture starts
// and the rest goes between frames.
inline constexpr std::chrono::milliseconds kStoreHeadStart{2000};
// A store's next piece waits until the link holds no more than this unsent, so that frames are
// not queued behind the whole store.
inline constexpr std::size_t kLinkBacklogBytes = 64 * 1024;

// What the loop knows of the picture and the link when the music's next bytes could go.
struct StoreLink {
    bool pictureStarted = false;
    std::uint64_t framesSent = 0;
    // Nothing waits in the door's own queue, and the link holds this much unsent.
    bool drained = true;
    std::size_t backlogBytes = 0;
};

// What to do with the exchange's next output.
enum class StoreStep : std::uint8_t {
    kSend,         // send it now
    kWaitForLink,  // once the link has passed on more of what it took
    kHold,         // not now: the caller has not read the last store, or a frame goes first
};

class StoreSchedule {
  public:
    // Before the picture a store begins once the caller has read the last one, and only while it
    // would end within the head start at the pace the last was read; once the picture runs, only
    // after a frame has gone since the last store ended. A piece goes once the link has passed
    // on nearly all it took.
    StoreStep next(const TuneExchange& music, const StoreLink& link, SteadyTime now) const;
    // The exchange's output went out whole at `now`, the link's stream then `bytesQueued` long;
    // tells the exchange so.
    void sent(TuneExchange& music, std::uint64_t framesSent, std::uint64_t bytesQueued,
              SteadyTime now);
    // Whether the picture, waiting for the stores before it starts, stops waiting at `now`: only
    // between two stores, at the head start's end, or sooner where the next could not end
    // within it.
    bool pictureMayStart(const TuneExchange& music, SteadyTime now) const;
    // Where the caller has read up to, as the request after the last store it confirmed shows;
    // 0 before any.
    std::uint64_t confirmedBytes(std::size_t storesConfirmed) const;

  private:
    // Before the picture: whether a store of `bytes`, at the pace the last one was read, ends
    // within the head start.
    bool fits(std::size_t bytes, SteadyTime now) const;

    // Frames sent when the last store ended; where each store's confirming request ends in
    // what the link carries.
    std::uint64_t framesAtStoreEnd_ = 0;
    std::array<std::uint64_t, 2> requestEnds_{};
    // The picture waits for the stores until then, at most; when the last store began, and its
    // size.
    std::optional<SteadyTime> headStartEnds_;
    SteadyTime lastBegan_{};
    std::size_t lastBeganBytes_ = 0;
};

}  // namespace tav0lin::door
