/*
 * Formats what a run measured as lines of text, with durations in milliseconds and each tally also
 * as a share of one core. That share is the tally's total over the time frames were showing: 600
 * ms of making in 10 s gives 6.00 %.
 */
#include "desktop/running_stats.h"

#include <cstdio>

namespace tav0lin {

namespace {

double milliseconds(DurationTally::Duration duration) {
    // Converted to a floating-point count, since whole milliseconds would turn 250,000 ns into 0
    // and not 0.25.
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The tally's total as a share of one core over the time the intro was showing frames.
double percentOfCore(const DurationTally& tally, DurationTally::Duration over) {
    // The showing time is zero when the first frame was also the last; the share is then 0,
    // without a division.
    return over.count() <= 0 ? 0.0 : 100.0 * milliseconds(tally.total()) / milliseconds(over);
}

std::string tallyLine(const char* what, const DurationTally& tally, const char* per,
                      DurationTally::Duration over) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "tav0lin: %s: mean %.3f ms, worst %.3f ms %s, %.2f %% of one core\n", what,
                  milliseconds(tally.mean()), milliseconds(tally.worst()), per,
                  percentOfCore(tally, over));
    return line;
}

}  // namespace

std::string formatRunningStats(const RunningStats& stats) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "tav0lin: %llu frames shown, %llu late; first frame %.1f ms after start\n",
                  static_cast<unsigned long long>(stats.framesShown),
                  static_cast<unsigned long long>(stats.framesLate),
                  milliseconds(stats.firstFrameAfter));
    std::string report = line;
    // Joined as a string and not through the 160-byte buffer, which would cut a long text.
    report += "tav0lin: presentation: " + stats.presentation + "\n";
    report += tallyLine("making", stats.making, "per frame", stats.showing);
    report += tallyLine("presenting", stats.presenting, "per frame", stats.showing);
    char per[48];
    std::snprintf(per, sizeof per, "per callback of %d sound frames", stats.audioFramesPerCallback);
    // With no callback counted, a tally line would show zeros as if they had been measured.
    report += stats.audio.count() == 0 ? std::string("tav0lin: audio: none rendered\n")
                                       : tallyLine("audio", stats.audio, per, stats.showing);
    return report;
}

}  // namespace tav0lin
