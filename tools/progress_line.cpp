/*
 * Redraws one terminal line in place: a carriage return starts each drawing, and an erase sequence
 * clears what a longer earlier one left behind. update() sets drawn_, and finish() and erase() act
 * only while it is set, so neither prints when nothing was drawn, and the destructor's erase()
 * leaves a finished line alone.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/frame_pacer.h"

namespace tav0lin {

namespace {

std::string minutesAndSeconds(double seconds) {
    // Adding half a second rounds to the nearest whole one, so 59.6 prints as 1:00.
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::uint32_t totalFrames)
    : shown_(::isatty(STDERR_FILENO) == 1), total_(totalFrames), start_(Clock::now()) {}

void ProgressLine::update(std::uint32_t encoded) {
    if (!shown_) {
        return;
    }
    const std::uint32_t done = std::min(encoded, total_);
    // The clock is read only when the count moves, so redraws between two reports keep the same
    // speed.
    if (done != done_) {
        done_ = done;
        doneAt_ = Clock::now();
    }
    const double elapsed = std::chrono::duration<double>(doneAt_ - start_).count();
    const double speed = elapsed > 0 ? done / double{kFramesPerSecond} / elapsed : 0;
    std::string left = done < total_ ? "" : "finishing";
    // For example, 100 of 400 frames done in 10 seconds leave 300 frames, shown as 0:30.
    if (done > 0 && done < total_ && speed > 0) {
        left = minutesAndSeconds((total_ - done) / double{kFramesPerSecond} / speed) + " left";
    }
    std::fprintf(stderr, "\rframe %u/%u  %3u %%  %.2fx real time  %s\033[K", done, total_,
                 static_cast<unsigned>(std::uint64_t{done} * 100 / total_), speed, left.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::finish() {
    if (!drawn_) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "\rframe %u/%u  100 %%  %.2fx real time  done in %s\033[K\n", total_,
                 total_, elapsed > 0 ? total_ / double{kFramesPerSecond} / elapsed : 0,
                 minutesAndSeconds(elapsed).c_str());
    drawn_ = false;
}

void ProgressLine::erase() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

}  // namespace tav0lin
