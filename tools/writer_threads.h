#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "console/console.h"
#include "tools/encoder_process.h"
#include "tools/video_request.h"

namespace tav0lin {

// Blocks the stop signals while it lives, so threads started meanwhile never take them.
class BlockedStopSignals {
  public:
    BlockedStopSignals();
    ~BlockedStopSignals();
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

  private:
    sigset_t previous_;
};

// A write into a pipe that failed: the encoder closed it (EPIPE) or the write failed otherwise.
struct StreamRefused {
    int error;
};

// Writes all the bytes to the encoder's pipe; throws StreamRefused.
void writeStream(int fd, std::span<const std::uint8_t> bytes);

// How a writer thread ended: its whole stream written, refused by the encoder, or failed itself.
struct WriterEnd {
    int refusedError = 0;  // errno of the write the encoder refused
    std::exception_ptr failure;
};

// The two writer threads, each running its stream's body the same way, so that a failure of
// either lands in its WriterEnd for the main thread to report after joining. However the export
// ends, the encoder is ended before they are joined: until it has gone a writer may be blocked on
// a full pipe.
class WriterThreads {
  public:
    explicit WriterThreads(EncoderProcess& encoder) : encoder_(encoder) {}
    // The jthreads join after this body.
    ~WriterThreads() { encoder_.end(); }
    WriterThreads(const WriterThreads&) = delete;
    WriterThreads& operator=(const WriterThreads&) = delete;

    // Runs body(out.get()) on a thread of its own, out closed when it ends.
    template <typename Body>
    void start(WriterEnd& end, Descriptor out, Body body) {
        try {
            threads_[started_] = std::jthread([&end, out = std::move(out), body = std::move(body)] {
                try {
                    body(out.get());
                } catch (const StreamRefused& refused) {
                    end.refusedError = refused.error;
                } catch (...) {
                    end.failure = std::current_exception();
                }
            });
        } catch (const std::system_error& error) {
            throw VideoFailure(std::string("cannot start a writer thread: ") + error.what());
        }
        ++started_;
    }

  private:
    EncoderProcess& encoder_;
    std::array<std::jthread, 2> threads_;
    std::size_t started_ = 0;
};

}  // namespace tav0lin
