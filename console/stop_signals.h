#pragma once

#include <array>
#include <csignal>

namespace tav0lin {

// The signals that ask a program to stop in order: Ctrl+C, kill's default and a closed terminal.
inline constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Thrown where a tool's work stops because a stop signal arrived; the tool then exits with
// 128 + the signal's number once everything the run wrote is removed.
struct Interrupted {
    int signalNumber;
};

// While it lives, SIGINT, SIGTERM and SIGHUP (a closed terminal) ask the program to stop in order
// instead of killing it: the intro shuts down with its farewell, a tool removes what its run
// wrote. A signal already ignored at start (nohup) stays ignored. The
// handlers do not restart system calls: a write blocked on a pipe or a device returns EINTR.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first stop signal received, or 0.
    static int received();
    // Throws Interrupted once a stop signal has arrived.
    static void stopIfReceived();

  private:
    // The handlers before, in the order of kStopSignals.
    std::array<struct sigaction, kStopSignals.size()> previous_{};
};

}  // namespace tav0lin
