#pragma once

#include <chrono>
#include <cstdint>

namespace tav0lin {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// Half the 70 Hz refresh of the original 320x200 mode; captions are timed in frames.
inline constexpr int kFramesPerSecond = 35;
inline constexpr std::chrono::nanoseconds kFramePeriod =
    std::chrono::nanoseconds{std::chrono::seconds{1}} / kFramesPerSecond;
// After a stall (a hidden tab, a busy machine, a slow connection) at most this many frames are
// made at once.
inline constexpr int kMaxCatchUpFrames = 3;

// Frame k is due k frame periods after the first, on a steady clock, however often the caller
// asks: one that wakes at every display refresh (a browser at 24 to 240 Hz) and one that sleeps
// until the next frame is due (the desktop) both get 35 frames a second, without drift. A caller
// late by a few periods makes the frames it missed, up to kMaxCatchUpFrames, and shows only the
// last, so the captions keep their time; later than that, the frames start afresh from the
// newest one, so those after a stall are not rushed to catch up.
class FramePacer {
  public:
    // How many frames to make at `now`: 0 while the next is not yet due; the first call makes one.
    int framesDue(SteadyTime now);
    // When the next frame is due; before the first call, at once.
    SteadyTime nextDue() const { return started_ ? start_ + made_ * kFramePeriod : SteadyTime{}; }
    // Calls that found more than one frame due: the caller came late for a frame.
    std::uint64_t lateCalls() const { return lateCalls_; }

  private:
    SteadyTime start_{};
    std::int64_t made_ = 0;
    bool started_ = false;
    std::uint64_t lateCalls_ = 0;
};

inline int FramePacer::framesDue(SteadyTime now) {
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    if (now < start_) {
        return 0;
    }
    const std::int64_t due = (now - start_) / kFramePeriod + 1;
    const std::int64_t owed = due - made_;
    if (owed <= 0) {
        return 0;
    }
    const auto frames = static_cast<int>(owed < kMaxCatchUpFrames ? owed : kMaxCatchUpFrames);
    made_ += frames;
    if (owed > 1) {
        ++lateCalls_;
    }
    if (made_ < due) {
        // Further behind than the catch-up allows: the newest frame counts as on time.
        start_ = now - (made_ - 1) * kFramePeriod;
    }
    return frames;
}

}  // namespace tav0lin
