#include "tools/frame_capture.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "console/stop_signals.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tools/indexed_png.h"
#include "tools/output_files.h"

namespace tav0lin {

namespace {

// Frames made and not yet written. Writing is the slower part, so the maker fills the ring and
// then waits until half of it is written: it sleeps and wakes once for every few frames, not for
// each.
constexpr std::size_t kFramesInHand = 8;
// How often a thread waiting for the other looks for a stop signal.
constexpr std::chrono::milliseconds kStopCheckInterval{20};

struct FrameInHand {
    std::uint32_t number = 0;
    Plane indices{};
};

// Writes the frames it is handed into the run, in the order handed, on a thread of its own. The
// run is the writer's alone from its start until finish() has returned. A failure stops it, and
// the next hand() or finish() throws it.
class FrameWriter {
  public:
    FrameWriter(OutputRun& run, const FrameCapture& capture) : run_(run), capture_(capture) {
        try {
            thread_ = std::thread([this] { writeHanded(); });
        } catch (const std::system_error& error) {
            throw std::runtime_error(std::string("cannot start a writer thread: ") + error.what());
        }
    }
    // Stops after the frame being written, and waits for that.
    ~FrameWriter() {
        std::unique_lock lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
        while (!stopped_) {
            // A frame file that is a FIFO nobody reads blocks its open until a signal cuts it
            // short; the stop signal may have gone to this thread instead.
            if (const int signal = StopSignals::received(); signal != 0) {
                ::pthread_kill(thread_.native_handle(), signal);
            }
            changed_.wait_for(lock, kStopCheckInterval);
        }
        lock.unlock();
        thread_.join();
    }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Copies the frame in; with the ring full, once half of it is written.
    void hand(std::uint32_t number, const Plane& indices) {
        std::unique_lock lock(mutex_);
        if (handed_ - written_ == kFramesInHand) {
            awaitWriter(lock,
                        [this] { return failure_ || handed_ - written_ <= kFramesInHand / 2; });
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        // The writer reads only the slots handed and not yet written; this one is the maker's.
        FrameInHand& slot = slots_[handed_ % kFramesInHand];
        lock.unlock();
        slot.number = number;
        slot.indices = indices;
        lock.lock();
        ++handed_;
        changed_.notify_all();
    }

    // Waits until every frame handed is written.
    void finish() {
        std::unique_lock lock(mutex_);
        closing_ = true;
        changed_.notify_all();
        awaitWriter(lock, [this] { return stopped_; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    // Waits on the writer until `done`; throws Interrupted once a stop signal has arrived.
    template <typename Done>
    void awaitWriter(std::unique_lock<std::mutex>& lock, Done done) {
        while (!done()) {
            StopSignals::stopIfReceived();
            changed_.wait_for(lock, kStopCheckInterval);
        }
    }

    void writeHanded() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return written_ < handed_ || closing_ || abandoned_; });
            if (abandoned_ || written_ == handed_) {
                break;
            }
            const FrameInHand& slot = slots_[written_ % kFramesInHand];
            lock.unlock();
            try {
                write(slot);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                break;
            }
            lock.lock();
            if (handed_ - ++written_ == kFramesInHand / 2) {
                changed_.notify_all();
            }
        }
        stopped_ = true;
        changed_.notify_all();
    }

    void write(const FrameInHand& frame) {
        OutputFile file =
            run_.create(capture_.folder / frameFileName(frame.number, capture_.format));
        if (capture_.format == FrameFormat::kRaw) {
            file.write(frame.indices);
        } else if (const auto error = writeIndexedPng(file.stream(), frame.indices, kPalette)) {
            file.fail(*error);
        }
        run_.finish(std::move(file));
    }

    OutputRun& run_;
    const FrameCapture& capture_;
    std::array<FrameInHand, kFramesInHand> slots_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t handed_ = 0;
    std::uint64_t written_ = 0;
    bool closing_ = false;    // nothing more will be handed
    bool abandoned_ = false;  // what waits is not to be written
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

std::string frameFileName(std::uint32_t frame, FrameFormat format) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.%s", static_cast<unsigned>(frame),
                  format == FrameFormat::kRaw ? "raw" : "png");
    return name;
}

void captureFrames(const FrameCapture& capture) {
    OutputRun run;
    run.createFolders(capture.folder);
    const auto picture = std::make_unique<Picture>();
    startPicture(*picture, *capture.board, capture.seed);
    {
        const auto writer = std::make_unique<FrameWriter>(run, capture);
        for (std::uint32_t frame = 1;; ++frame) {
            StopSignals::stopIfReceived();
            makeFrame(*picture);
            if (frame >= capture.first) {
                writer->hand(frame, picture->frameBuffer);
            }
            if (frame == capture.last) {
                break;
            }
        }
        writer->finish();
    }
    StopSignals::stopIfReceived();
    run.commit();
}

}  // namespace tav0lin
