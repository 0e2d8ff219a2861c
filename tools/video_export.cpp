#include "tools/video_export.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/stop_signals.h"
#include "driver/frame_pacer.h"
#include "driver/picture.h"
#include "machine/opl_chip.h"
#include "tables/palette.h"
#include "tools/output_files.h"
#include "tools/tune_wav.h"

extern char** environ;

namespace tav0lin {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The encoder reads the frames and the WAV stream from these descriptors.
constexpr int kEncoderVideoFd = 3;
constexpr int kEncoderAudioFd = 4;
// ...and reports the frames it has encoded on this one.
constexpr int kEncoderProgressFd = 5;
// Our own pipe ends live above every descriptor the child is given, so no dup2 clobbers another.
constexpr int kFirstPrivateFd = 10;
// Large pipes let a whole row batch through per system call; the kernel caps what it grants.
constexpr int kPipeBytes = 1 << 20;
// Enough of the encoder's standard error to find the cause of a failure in.
constexpr std::size_t kKeptEncoderOutputBytes = 16 * 1024;
constexpr int kProgressIntervalMs = 250;
// How long a killed encoder's processes get to go before the tool exits; they take milliseconds.
constexpr std::chrono::seconds kEncoderExitWait{2};

std::string lowercase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

[[noreturn]] void failWithErrno(const std::string& what) {
    throw VideoFailure(what + ": " + std::strerror(errno));
}

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failWithErrno("cannot create a pipe");
    }
    Pipe pipe;
    for (int end = 0; end < 2; ++end) {
        const int moved = ::fcntl(fds[end], F_DUPFD_CLOEXEC, kFirstPrivateFd);
        ::close(fds[end]);
        if (moved < 0) {
            failWithErrno("cannot create a pipe");
        }
        (end == 0 ? pipe.read : pipe.write).reset(moved);
    }
    return pipe;
}

// The encoder as a child process; ended and reaped by the destructor if still running.
class EncoderProcess {
  public:
    EncoderProcess(const std::vector<std::string>& command, int videoRead, int audioRead,
                   int progressWrite, int errorWrite) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errorWrite, STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, videoRead, kEncoderVideoFd);
        posix_spawn_file_actions_adddup2(&actions, audioRead, kEncoderAudioFd);
        posix_spawn_file_actions_adddup2(&actions, progressWrite, kEncoderProgressFd);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // Only the SIGPIPE ignored for the writers; a stop signal ignored on purpose (nohup) stays
        // ignored in the encoder too, and caught ones return to their defaults on exec anyway.
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // A process group of its own: the encoder and whatever it starts (the ffmpeg a wrapper
        // script runs) are ended together, and a Ctrl+C at the terminal reaches them only
        // through the tool, which ends them.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> argv;
        for (const auto& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int error =
            ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error == ENOENT && command[0] == "ffmpeg") {
            throw VideoFailure(
                "ffmpeg was not found: the video export needs the Debian package 'ffmpeg' "
                "(apt-get install ffmpeg)");
        }
        if (error != 0) {
            throw VideoFailure("cannot run " + command[0] + ": " + std::strerror(error));
        }
    }
    ~EncoderProcess() { end(); }
    EncoderProcess(const EncoderProcess&) = delete;
    EncoderProcess& operator=(const EncoderProcess&) = delete;

    // Ends it and its process group at once: its output is about to be thrown away.
    void end() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            wait();
        }
    }

    // The raw wait status. A stop signal while waiting ends it.
    int wait() {
        int status = 0;
        if (pid_ <= 0) {
            return status;
        }
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            if (StopSignals::received() != 0 && pid_ > 0) {
                ::kill(-pid_, SIGKILL);
            }
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// The errno whose text the line ends in, as ffmpeg ends a failure with the system's reason.
std::optional<int> systemReasonOf(std::string_view line) {
    for (int error = 1; error <= EHWPOISON; ++error) {
        if (line.ends_with(std::generic_category().message(error))) {
            return error;
        }
    }
    return std::nullopt;
}

// What the encoder said on its standard error, kept short, to find the cause of a failure in.
class EncoderOutput {
  public:
    void add(std::string_view text) {
        kept_ += text;
        if (kept_.size() > kKeptEncoderOutputBytes) {
            kept_.erase(0, kept_.size() - kKeptEncoderOutputBytes);
        }
    }
    // With ffmpeg told to show only errors, anything at all it says is one.
    bool empty() const { return kept_.find_first_not_of(" \t\r\n") == std::string::npos; }

    // The line that names the cause of the failure, with `given` (the name the encoder was given
    // for the video) shown as `shown`; empty if it said nothing.
    std::string cause(const std::string& given, const std::string& shown) const {
        const std::vector<std::string> lines = linesSaid();
        if (lines.empty()) {
            return {};
        }
        // The first error ends ffmpeg (-xerror), and the first line with the system's reason
        // names it; what follows are its consequences ("Error closing file ...") and the outcome
        // ("Conversion failed!", "Error initializing output stream 0:1 --").
        std::size_t chosen = lines.size() - 1;
        std::optional<int> reason;
        for (std::size_t i = 0; i < lines.size() && !reason; ++i) {
            if ((reason = systemReasonOf(lines[i]))) {
                chosen = i;
            }
        }
        // What ffmpeg refuses to do fails with "Invalid argument", after a line saying what it
        // was ("muxer does not support non seekable output").
        if (reason == EINVAL && chosen > 0 && !systemReasonOf(lines[chosen - 1])) {
            --chosen;
        }
        std::string line = lines[chosen];
        replaceAll(line, given, shown);
        return line;
    }

  private:
    // The non-empty lines, trimmed, control characters as spaces, and without the addresses
    // that ffmpeg's prefixes carry ("[mp4 @ 0x5581d0c0] ..." as "[mp4] ...").
    std::vector<std::string> linesSaid() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < kept_.size()) {
            std::size_t end = kept_.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                end = kept_.size();
            }
            std::string line = kept_.substr(start, end - start);
            start = end + 1;
            for (char& c : line) {
                if (static_cast<unsigned char>(c) < 0x20) {
                    c = ' ';
                }
            }
            const std::size_t first = line.find_first_not_of(' ');
            if (first == std::string::npos) {
                continue;
            }
            line = line.substr(first, line.find_last_not_of(' ') + 1 - first);
            const std::size_t address = line.find(" @ 0x");
            if (line.front() == '[' && address != std::string::npos && address < line.find(']')) {
                line.erase(address, line.find(']') - address);
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    std::string kept_;
};

// The encoder's progress reports: blocks of "key=value" lines, each ending in "progress=continue",
// the last one, once the file is finished, in "progress=end".
class EncoderProgress {
  public:
    void add(std::string_view text) {
        pending_ += text;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string_view line = std::string_view(pending_).substr(0, end);
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos) {
                take(line.substr(0, equals), line.substr(equals + 1));
            }
            pending_.erase(0, end + 1);
        }
    }
    // The frames it has encoded.
    std::uint32_t frames() const { return frames_; }
    // The bytes it has written, when it knows.
    std::optional<std::uint64_t> bytes() const { return bytes_; }
    bool ended() const { return ended_; }

  private:
    template <typename Number>
    static std::optional<Number> numberIn(std::string_view text) {
        Number number = 0;
        const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc{} || last != text.data() + text.size()) {
            return std::nullopt;
        }
        return number;
    }
    void take(std::string_view key, std::string_view value) {
        if (key == "frame") {
            frames_ = numberIn<std::uint32_t>(value).value_or(frames_);
        } else if (key == "total_size") {
            bytes_ = numberIn<std::uint64_t>(value);  // "N/A" when it cannot tell
        } else if (key == "progress") {
            ended_ = value == "end";
        }
    }

    std::string pending_;
    std::uint32_t frames_ = 0;
    std::optional<std::uint64_t> bytes_;
    bool ended_ = false;
};

std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// One self-updating line on a terminal's standard error.
class ProgressLine {
  public:
    explicit ProgressLine(std::uint32_t totalFrames)
        : shown_(::isatty(STDERR_FILENO) == 1), total_(totalFrames), start_(Clock::now()) {}
    // A run that did not finish leaves no half-drawn line behind its message.
    ~ProgressLine() { erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` is what the encoder has reported encoded; the speed is taken when that last changed.
    void update(std::uint32_t encoded) {
        if (!shown_) {
            return;
        }
        const std::uint32_t done = std::min(encoded, total_);
        if (done != done_) {
            done_ = done;
            doneAt_ = Clock::now();
        }
        const double elapsed = std::chrono::duration<double>(doneAt_ - start_).count();
        const double speed = elapsed > 0 ? done / double{kFramesPerSecond} / elapsed : 0;
        std::string left = done < total_ ? "" : "finishing";
        if (done > 0 && done < total_ && speed > 0) {
            left = minutesAndSeconds((total_ - done) / double{kFramesPerSecond} / speed) + " left";
        }
        std::fprintf(stderr, "\rframe %u/%u  %3u %%  %.2fx real time  %s\033[K", done, total_,
                     static_cast<unsigned>(std::uint64_t{done} * 100 / total_), speed,
                     left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (!drawn_) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(stderr, "\rframe %u/%u  100 %%  %.2fx real time  done in %s\033[K\n", total_,
                     total_, elapsed > 0 ? total_ / double{kFramesPerSecond} / elapsed : 0,
                     minutesAndSeconds(elapsed).c_str());
        drawn_ = false;
    }
    void erase() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
    }

  private:
    bool shown_;
    bool drawn_ = false;
    std::uint32_t total_;
    Clock::time_point start_;
    std::uint32_t done_ = 0;
    Clock::time_point doneAt_ = start_;
};

// Blocks the stop signals while it lives, so threads started meanwhile never take them.
class BlockedStopSignals {
  public:
    BlockedStopSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kStopSignals) {
            sigaddset(&set, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~BlockedStopSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

  private:
    sigset_t previous_;
};

// A write into a pipe that failed: the encoder closed it (EPIPE) or the write failed otherwise.
struct StreamRefused {
    int error;
};

void writeStream(int fd, std::span<const std::uint8_t> bytes) {
    if (const int error = writeAll(fd, bytes); error != 0) {
        throw StreamRefused{error};
    }
}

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

// Collects the encoder's standard error and progress reports and keeps the progress line current
// until the encoder has closed both (it has ended, its last report read) or a stop signal arrives.
void watchEncoder(int errorsFd, int progressFd, ProgressLine& progress, EncoderOutput& said,
                  EncoderProgress& reported) {
    std::array<pollfd, 2> waits = {pollfd{errorsFd, POLLIN, 0}, pollfd{progressFd, POLLIN, 0}};
    while (waits[0].fd >= 0 || waits[1].fd >= 0) {
        progress.update(reported.frames());
        if (::poll(waits.data(), waits.size(), kProgressIntervalMs) < 0 && errno != EINTR) {
            failWithErrno("cannot wait for the encoder");
        }
        if (StopSignals::received() != 0) {
            return;
        }
        for (std::size_t i = 0; i < waits.size(); ++i) {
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

// Waits, briefly, until the killed encoder's processes have gone: each holds its standard error
// until it ends.
void awaitEncoderExit(int errorsFd) {
    const auto deadline = Clock::now() + kEncoderExitWait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ending{errorsFd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&ending, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t got = ::read(errorsFd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return;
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
    return chosen && *chosen ? chosen : "ffmpeg";
}

std::string describeExit(const std::string& program, int status) {
    if (WIFSIGNALED(status)) {
        return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return program + " exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::optional<VideoContainer> videoContainerFor(const fs::path& file) {
    const std::string extension = lowercase(file.extension().string());
    if (extension == ".mp4") {
        return VideoContainer::Mp4;
    }
    if (extension == ".webm") {
        return VideoContainer::WebM;
    }
    return std::nullopt;
}

std::optional<VideoSize> parseVideoSize(std::string_view text, std::string& error) {
    const auto bad = [&](const std::string& why) -> std::optional<VideoSize> {
        error = "--size " + std::string(text) + ": " + why;
        return std::nullopt;
    };
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return bad("give the size as WIDTHxHEIGHT, such as 960x720");
    }
    VideoSize size;
    for (const auto& [part, value] : {std::pair{text.substr(0, cross), &size.width},
                                      std::pair{text.substr(cross + 1), &size.height}}) {
        const auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), *value);
        if (part.empty() || status != std::errc{} || end != part.data() + part.size()) {
            return bad("give the size as WIDTHxHEIGHT, such as 960x720");
        }
    }
    if (std::uint64_t{size.width} * 3 != std::uint64_t{size.height} * 4) {
        return bad("the picture is 4:3, so the height must be three quarters of the width");
    }
    if (size.width % 2 != 0 || size.height % 2 != 0) {
        return bad("both sides must be even");
    }
    if (size.width < kMinVideoWidth || size.width > kMaxVideoWidth) {
        return bad("the size must be from 320x240 to 3200x2400");
    }
    return size;
}

FrameScaler::FrameScaler(VideoSize size)
    : rows_(static_cast<int>(size.width), static_cast<int>(size.height)),
      trueColourRow_(size.width),
      rgb_(std::size_t{size.width} * size.height * kVideoBytesPerPixel) {
    loadPalette([this](std::uint8_t index, std::uint8_t red, std::uint8_t green,
                       std::uint8_t blue) { palette_[index] = trueColour(red, green, blue); });
}

std::span<const std::uint8_t> FrameScaler::scale(const Plane& frame) {
    const auto width = static_cast<std::size_t>(rows_.width());
    const std::size_t rowBytes = width * kVideoBytesPerPixel;
    std::size_t builtFrameRow = kPlaneBytes;
    const std::uint8_t* builtRow = nullptr;
    for (int y = 0; y < rows_.height(); ++y) {
        std::uint8_t* row = rgb_.data() + static_cast<std::size_t>(y) * rowBytes;
        const std::size_t frameRow = rows_.frameRowOf(y);
        // Most rows repeat the one above; copying it is cheaper than scaling it again.
        if (frameRow == builtFrameRow) {
            std::memcpy(row, builtRow, rowBytes);
            continue;
        }
        rows_.scaleRow(frame, palette_, y, trueColourRow_.data());
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t colour = trueColourRow_[x];  // 0xAARRGGBB
            row[3 * x] = static_cast<std::uint8_t>(colour >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(colour);
        }
        builtFrameRow = frameRow;
        builtRow = row;
    }
    return rgb_;
}

std::vector<std::string> encoderCommand(const std::string& program, const VideoRequest& request,
                                        int videoFd, int audioFd, int progressFd,
                                        const std::string& outputUrl) {
    std::vector<std::string> command = {program};
    const auto add = [&command](std::initializer_list<std::string> arguments) {
        command.insert(command.end(), arguments);
    };
    add({"-nostdin", "-hide_banner", "-nostats", "-loglevel", "error", "-y"});
    // Any error ends it with a failing status: ffmpeg 5.1 reports a trailer that could not be
    // written (a disk full at the end) and would still exit 0.
    add({"-xerror"});
    // What it has done, as "key=value" lines four times a second.
    add({"-progress", "pipe:" + std::to_string(progressFd), "-stats_period", "0.25"});
    // The frames: raw RGB at exactly the intro's rate, so frame k is shown at k/35 s.
    add({"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size",
         std::to_string(request.size.width) + "x" + std::to_string(request.size.height),
         "-framerate", std::to_string(kFramesPerSecond), "-i", "pipe:" + std::to_string(videoFd)});
    // The music from sample 0; its own timestamps keep it in step with the frames.
    add({"-f", "wav", "-i", "pipe:" + std::to_string(audioFd)});
    add({"-map", "0:v:0", "-map", "1:a:0"});
    // Players expect HD video in BT.709: convert to it and say so.
    add({"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "yuv420p"});
    add({"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
         "tv"});
    if (request.container == VideoContainer::Mp4) {
        add({"-c:v", "libx264", "-profile:v", "high", "-crf", "18"});
        add({"-c:a", "aac", "-b:a", "192k", "-ar", std::to_string(kOutputRateHz), "-ac", "2"});
        // The index at the front, so the file plays while it downloads.
        add({"-movflags", "+faststart", "-f", "mp4"});
    } else {
        // libvpx's real-time mode: its "good" mode encodes one frame at a time on some six
        // threads, at a third of x264's speed; this one is faster than x264 for under 0.5 dB of
        // PSNR and a few percent more bytes (bench/video_speed.sh). Frame-parallel decoding
        // mode, on by default, stops the entropy coder adapting its probabilities from frame to
        // frame so that a decoder may parse frames at once; off, the file is a fiftieth smaller.
        add({"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime", "-cpu-used",
             "6", "-row-mt", "1", "-frame-parallel", "0"});
        add({"-c:a", "libopus", "-b:a", "192k", "-ar", std::to_string(kOutputRateHz), "-ac", "2"});
        add({"-f", "webm"});
    }
    command.push_back(outputUrl);
    return command;
}

void exportVideo(const VideoRequest& request) {
    const std::uint32_t totalFrames = request.seconds * kFramesPerSecond;
    OutputRun run;
    OutputFile file = run.create(request.file);
    Pipe video = makePipe();
    Pipe audio = makePipe();
    Pipe errors = makePipe();
    Pipe reports = makePipe();
    ::fcntl(video.write.get(), F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(audio.write.get(), F_SETPIPE_SZ, kPipeBytes);

    const std::string program = encoderProgram();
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
        if (StopSignals::received() == 0) {
            status = encoder.wait();
        }
    }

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !said.empty()) {
        const std::string line = said.cause(outputUrl, request.file.string());
        throw VideoFailure(line.empty() ? describeExit(program, status)
                                        : program + " failed: " + line);
    }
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
    struct stat written {};
    if (file.isTemporary() && reported.bytes() &&
        (::fstat(file.descriptor(), &written) != 0 ||
         static_cast<std::uint64_t>(written.st_size) != *reported.bytes())) {
        throw VideoFailure(program + " reported " + std::to_string(*reported.bytes()) +
                           " bytes written, but " + request.file.string() + " holds " +
                           std::to_string(written.st_size));
    }
    run.finish(std::move(file));
    run.commit();
    progress.finish();
}

}  // namespace tav0lin
