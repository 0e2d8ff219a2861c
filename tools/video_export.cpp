/*
 * Makes a video by feeding frames and music to an encoder process through two pipes, each filled
 * by its own thread, while the calling thread reads the encoder's complaints and progress reports
 * from two more. The output belongs to an OutputRun that is committed only after the writers, the
 * exit status, the error text and the reported totals have been checked. A throw before that
 * leaves the run uncommitted, so its temporary is removed.
 */
#include "tools/video_export.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "console/stop_signals.h"
#include "driver/frame_pacer.h"
#include "driver/picture.h"
#include "tools/encoder_command.h"
#include "tools/encoder_process.h"
#include "tools/encoder_reports.h"
#include "tools/frame_scaler.h"
#include "tools/output_files.h"
#include "tools/progress_line.h"
#include "tools/tune_wav.h"
#include "tools/writer_threads.h"

namespace tav0lin {

namespace {

namespace fs = std::filesystem;

// Large pipes let a whole row batch through per system call; the kernel caps what it grants.
constexpr int kPipeBytes = 1 << 20;
constexpr int kProgressIntervalMs = 250;

// Runs on a writer thread with a picture and scaler of its own, sharing only the request, which it
// just reads. Each frame is made before it is written, so the state startPicture leaves is not
// itself sent.
void writeFrames(const VideoRequest& request, std::uint32_t totalFrames, int out) {
    const auto picture = std::make_unique<Picture>();
    startPicture(*picture, *request.board, request.seed);
    FrameScaler scaler(request.size);
    for (std::uint32_t frame = 1; frame <= totalFrames; ++frame) {
        makeFrame(*picture);
        writeStream(out, scaler.scale(picture->frameBuffer));
    }
}

void writeMusic(const VideoRequest& request, int out) {
    renderTuneWav(request.board->tune, request.seconds, request.volumePercent,
                  [out](std::span<const std::uint8_t> bytes) { writeStream(out, bytes); });
}

// Collects the encoder's standard error and progress reports and keeps the progress line current
// until the encoder has closed both (it has ended, its last report read) or a stop signal arrives.
void watchEncoder(int errorsFd, int progressFd, ProgressLine& progress, EncoderOutput& said,
                  EncoderProgress& reported) {
    // The order matters: index 0 is the error text and index 1 the reports, as the branch after
    // the read expects.
    std::array<pollfd, 2> waits = {pollfd{errorsFd, POLLIN, 0}, pollfd{progressFd, POLLIN, 0}};
    while (waits[0].fd >= 0 || waits[1].fd >= 0) {
        progress.update(reported.frames());
        // The timeout brings the loop round to redraw the line even when the encoder is silent.
        // EINTR is no failure, since a stop signal ends the wait that way and is looked for next.
        if (::poll(waits.data(), waits.size(), kProgressIntervalMs) < 0 && errno != EINTR) {
            failWithErrno("cannot wait for the encoder");
        }
        if (StopSignals::received() != 0) {
            return;
        }
        for (std::size_t i = 0; i < waits.size(); ++i) {
            // Any event leads to a read, a hangup included: text still in the pipe comes out
            // first, and then a read of 0 marks the end.
            if (waits[i].fd < 0 || waits[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(waits[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                waits[i].fd = -1;  // closed; poll skips it
                continue;
            }
            const std::string_view text(buffer, static_cast<std::size_t>(got));
            if (i == 0) {
                said.add(text);
            } else {
                reported.add(text);
            }
        }
    }
}

// ffmpeg reads a name as a protocol ("pipe:1.webm"), an option ("-x.webm") or a file; "file:"
// and an absolute path is always the file.
std::string encoderUrl(const fs::path& file) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    if (error) {
        throw VideoFailure("cannot write " + file.string() + ": " + error.message());
    }
    return "file:" + absolute.string();
}

std::string encoderProgram() {
    const char* chosen = std::getenv("TAV0LIN_FFMPEG");
    // An empty variable counts as unset.
    return chosen && *chosen ? chosen : "ffmpeg";
}

std::string describeExit(const std::string& program, int status) {
    if (WIFSIGNALED(status)) {
        return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return program + " exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

void exportVideo(const VideoRequest& request) {
    const std::uint32_t totalFrames = request.seconds * kFramesPerSecond;
    // Declared before the file, so on a throw the file goes first and removes its temporary, and
    // the run then removes its folders.
    OutputRun run;
    OutputFile file = run.create(request.file);
    Pipe video = makePipe();
    Pipe audio = makePipe();
    Pipe errors = makePipe();
    Pipe reports = makePipe();
    ::fcntl(video.write.get(), F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(audio.write.get(), F_SETPIPE_SZ, kPipeBytes);

    const std::string program = encoderProgram();
    // The encoder opens its output by name, so it gets the temporary's path and the user's target
    // stays untouched until the commit.
    const std::string outputUrl = encoderUrl(file.writtenPath());
    EncoderProcess encoder(encoderCommand(program, request, kEncoderVideoFd, kEncoderAudioFd,
                                          kEncoderProgressFd, outputUrl),
                           video.read.get(), audio.read.get(), reports.write.get(),
                           errors.write.get());
    // Only the encoder holds these now, so its end is seen as EOF and EPIPE.
    video.read.reset();
    audio.read.reset();
    errors.write.reset();
    reports.write.reset();

    ProgressLine progress(totalFrames);
    EncoderOutput said;
    EncoderProgress reported;
    // These outlive the block below, because the writer threads fill them and they are read after
    // it.
    WriterEnd frames;
    WriterEnd music;
    int status = 0;
    {
        WriterThreads writers(encoder);
        {
            // The stop signals reach only this thread, whose wait they interrupt.
            BlockedStopSignals blocked;
            writers.start(frames, std::move(video.write), [&request, totalFrames](int out) {
                writeFrames(request, totalFrames, out);
            });
            writers.start(music, std::move(audio.write),
                          [&request](int out) { writeMusic(request, out); });
        }
        watchEncoder(errors.read.get(), reports.read.get(), progress, said, reported);
        // After a stop signal status keeps its 0, which is never examined, as the check after this
        // block throws first.
        if (StopSignals::received() == 0) {
            status = encoder.wait();
        }
    }

    // Asked again because a signal may also arrive during encoder.wait(). It takes precedence over
    // the failures below, which could merely follow from the stop.
    if (const int signal = StopSignals::received(); signal != 0) {
        awaitEncoderExit(errors.read.get());
        throw Interrupted{signal};
    }
    const std::array streams = {std::pair{&frames, "frames"}, std::pair{&music, "music"}};
    // A writer's own failure comes first: the encoder's complaint would only follow from it.
    for (const auto& [end, stream] : streams) {
        if (end->failure) {
            try {
                std::rethrow_exception(end->failure);
            } catch (const std::exception& failure) {
                throw VideoFailure("cannot make the " + std::string(stream) + ": " +
                                   failure.what());
            }
        }
    }
    // Any error text fails the export, even with exit status 0. An encoder that failed without a
    // usable line is described by its exit status or signal instead.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !said.empty()) {
        const std::string line = said.cause(outputUrl, request.file.string());
        throw VideoFailure(line.empty() ? describeExit(program, status)
                                        : program + " failed: " + line);
    }
    // Looked at only after the encoder's own complaint, since an encoder that dies early also
    // breaks the pipes and its message says more. What is left here is one that exited with 0 and
    // said nothing, yet did not take all its input.
    for (const auto& [end, stream] : streams) {
        if (end->refusedError == EPIPE) {
            throw VideoFailure(program + " stopped reading before the end of the " + stream);
        }
        if (end->refusedError != 0) {
            throw VideoFailure("cannot write the " + std::string(stream) + " to " + program + ": " +
                               std::strerror(end->refusedError));
        }
    }
    // Its exit status and its silence aside, the encoder's own account of the file must match it.
    if (!reported.ended()) {
        throw VideoFailure(program + " ended without reporting the video complete");
    }
    if (reported.frames() != totalFrames) {
        throw VideoFailure(program + " encoded " + std::to_string(reported.frames()) + " of " +
                           std::to_string(totalFrames) + " frames");
    }
    // Zeroed, so that if fstat fails the message below gives 0 bytes.
    struct stat written {};
    // Only a temporary is measured, as a pipe or terminal has no meaningful size, and only if the
    // encoder reported one. The descriptor was opened before the encoder started, so a match also
    // shows that the bytes reached the very file that will be renamed.
    if (file.isTemporary() && reported.bytes() &&
        (::fstat(file.descriptor(), &written) != 0 ||
         static_cast<std::uint64_t>(written.st_size) != *reported.bytes())) {
        throw VideoFailure(program + " reported " + std::to_string(*reported.bytes()) +
                           " bytes written, but " + request.file.string() + " holds " +
                           std::to_string(written.st_size));
    }
    // finish() flushes and closes the file, and commit() then renames it into place. The progress
    // line says done last, so it cannot announce a video that failed to appear; if either call
    // throws, its destructor erases the line.
    run.finish(std::move(file));
    run.commit();
    progress.finish();
}

}  // namespace tav0lin
