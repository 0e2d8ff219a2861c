/*
 * The constructor points the stop signals at a handler that just records the first number;
 * ordinary code polls that record, so Interrupted is thrown there and not inside a handler.
 */
#include "console/stop_signals.h"

namespace tav0lin {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int number) {
    if (stopSignal == 0) {
        stopSignal = number;
    }
}

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        // Read before anything is replaced: this shows whether the signal is ignored, and the
        // destructor restores it.
        sigaction(kStopSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) {
            sigaction(kStopSignals[i], &action, nullptr);
        }
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
}

int StopSignals::received() {
    return stopSignal;
}

void StopSignals::stopIfReceived() {
    if (stopSignal != 0) {
        throw Interrupted{stopSignal};
    }
}

}  // namespace tav0lin
