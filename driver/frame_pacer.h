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
// Frame k is due k frame periods after the first, on a steady clock, however often the caller
// asks: one that wakes at every display refresh (a browser at 24 to 240 Hz) and one that sleeps
// until the next frame is due (the desktop) both get 35 frames a second, without drift. A caller
// that comes late (a hidden tab, a busy machine, a slow connection) goes through every frame it
// missed without drawing them and shows only the one due now, so the picture and its captions
// never fall behind the music, and nothing is rushed to catch up.
class FramePacer {
  public:
    // How many frames are due at `now`: 0 while the next is not yet due, more than one when the
    // caller came late; the first call gives one.
    std::int64_t framesDue(SteadyTime now);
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

inline std::int64_t FramePacer::framesDue(SteadyTime now) {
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
    made_ = due;
    if (owed > 1) {
        ++lateCalls_;
    }
    return owed;
}

}  // namespace tav0lin
