#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace tav0lin {

// Count, total and worst of a series of durations, such as the time each frame took to make.
class DurationTally {
  public:
    using Duration = std::chrono::nanoseconds;

    void add(Duration duration) {
        ++count_;
        total_ += duration;
        worst_ = std::max(worst_, duration);
    }

    std::uint64_t count() const { return count_; }
    Duration total() const { return total_; }
    Duration worst() const { return worst_; }
    Duration mean() const {
        return count_ == 0 ? Duration{0} : total_ / static_cast<std::int64_t>(count_);
    }

  private:
    std::uint64_t count_ = 0;
    Duration total_{0};
    Duration worst_{0};
};

// What the running intro spent, for the report at exit.
struct RunningStats {
    std::uint64_t framesShown = 0;
    // Times the intro came late for a frame, so that frames were made to catch up.
    std::uint64_t framesLate = 0;
    // How frames reached the screen, and why that way.
    std::string presentation;
    // From opening the platform to the first frame on screen.
    DurationTally::Duration firstFrameAfter{0};
    // From the first frame on screen to the last.
    DurationTally::Duration showing{0};
    // The intro's own work between one frame shown and the next handed over.
    DurationTally making;
    // Palette lookup, scaling and handing the picture to the display, without the pacing wait.
    DurationTally presenting;
    // Each audio callback's rendering of the music.
    DurationTally audio;
    // Sound frames rendered per callback.
    int audioFramesPerCallback = 0;
};

// The report, a few lines each starting "tav0lin: ".
std::string formatRunningStats(const RunningStats& stats);

}  // namespace tav0lin
