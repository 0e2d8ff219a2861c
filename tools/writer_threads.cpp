/*
 * Holds stop signals off the calling thread for a scope, and turns a failed pipe write into an
 * exception.
 */
#include "tools/writer_threads.h"

#include <pthread.h>

#include "console/stop_signals.h"

namespace tav0lin {

BlockedStopSignals::BlockedStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// Restores the saved mask instead of unblocking, so signals blocked beforehand stay blocked.
BlockedStopSignals::~BlockedStopSignals() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void writeStream(int fd, std::span<const std::uint8_t> bytes) {
    if (const int error = writeAll(fd, bytes); error != 0) {
        throw StreamRefused{error};
    }
}

}  // namespace tav0lin
