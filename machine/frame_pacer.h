#pragma once

#include <chrono>

namespace tav0lin {

// Half the 70 Hz refresh of the original 320x200 mode; captions are timed in frames.
inline constexpr int kFramesPerSecond = 35;
inline constexpr std::chrono::nanoseconds kFramePeriod =
    std::chrono::nanoseconds{std::chrono::seconds{1}} / kFramesPerSecond;
// Waking from a wait is this late at worst on a loaded desktop; within it a frame still counts
// as on time, so the cadence does not drift.
inline constexpr std::chrono::nanoseconds kPacingSlack = std::chrono::milliseconds{2};

// Spaces frames one period apart on a steady clock. A frame shown late starts the cadence
// afresh from the moment it was shown, so the frames after it are not rushed to catch up.
class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // The first frame is due at once.
    Clock::time_point dueAt() const { return due_; }

    // Returns whether the frame was on time; the first, due whenever it comes, always is.
    bool frameShown(Clock::time_point shownAt) {
        const bool first = due_ == Clock::time_point{};
        const bool onTime = shownAt <= due_ + kPacingSlack;
        due_ = (onTime ? due_ : shownAt) + kFramePeriod;
        return onTime || first;
    }

  private:
    Clock::time_point due_{};
};

}  // namespace tav0lin
