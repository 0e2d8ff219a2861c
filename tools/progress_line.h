#pragma once

#include <chrono>
#include <cstdint>

namespace tav0lin {

// The video export's progress as one self-updating line on a terminal's standard error: frames
// encoded, the share done, the speed against real time and the time left. Nothing where standard
// error is no terminal.
class ProgressLine {
  public:
    explicit ProgressLine(std::uint32_t totalFrames);
    // A run that did not finish leaves no half-drawn line behind its message.
    ~ProgressLine() { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `encoded` is what the encoder has reported encoded; the speed is taken when that last
    // changed.
    void update(std::uint32_t encoded);
    // The line for the whole run, kept.
    void finish();
    void erase();

  private:
    using Clock = std::chrono::steady_clock;

    bool shown_;
    bool drawn_ = false;
    std::uint32_t total_;
    Clock::time_point start_;
    std::uint32_t done_ = 0;
    Clock::time_point doneAt_ = start_;
};

}  // namespace tav0lin
