#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tav0lin::door {

// Whether a failed read or write means the caller is gone (hung up, connection reset, a closed
// pty), as opposed to a fault worth reporting.
bool isCarrierLoss(int error);

// What one wait for the link saw.
struct LinkReadiness {
    bool readable = false;
    bool writable = false;
    // The input's far end is closed with nothing left to read, or the descriptor failed.
    bool hungUp = false;
};

// What one attempt to hand bytes to the output came to.
struct WriteOutcome {
    std::size_t written = 0;
    // The errno of a failed write; 0 when the output took what it could (EAGAIN is no failure).
    int error = 0;
};

// What a read brought: bytes, or the end of the caller's input (carrier lost).
struct LinkRead {
    std::size_t bytes = 0;
    bool ended = false;
};

// The descriptors the caller is on: standard input and output, or one socket both ways. While it
// lives they are non-blocking, and a terminal on the input is in raw mode (no echo, no line
// editing, no signals from keys); both are put back as they were when it ends, for the program
// that ran the door.
class CallerLink {
  public:
    CallerLink(int input, int output);
    ~CallerLink();
    CallerLink(const CallerLink&) = delete;
    CallerLink& operator=(const CallerLink&) = delete;

    // Waits up to `timeout` for input, or for room to write when `wantWrite`. A signal ends the
    // wait early with nothing ready.
    LinkReadiness wait(std::chrono::milliseconds timeout, bool wantWrite) const;
    // Reads what is there into `buffer` without waiting.
    LinkRead read(std::span<char> buffer) const;
    // Writes from the start of `bytes` until the output would block, all is written or a write
    // fails.
    WriteOutcome write(std::span<const std::uint8_t> bytes) const;
    // What the output took that has not reached the far end yet: a socket's unsent and
    // unacknowledged bytes, a pipe's or a terminal's unread ones. Nothing for an output that
    // cannot tell, such as a file; a pseudo-terminal always tells 0.
    std::optional<std::size_t> unsentBytes() const;

  private:
    int input_;
    int output_;
    int inputFlags_ = -1;
    int outputFlags_ = -1;
    // The ioctl that tells the output's unsent bytes, or 0 for none.
    unsigned long unsentRequest_ = 0;
    std::optional<termios> terminalModes_;
};

}  // namespace tav0lin::door
