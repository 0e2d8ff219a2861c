/*
 * Words the door's start, exit and picture lines and carries its messages to standard error or a
 * log file. The first successful openFile() or discard() replaces stream_ with a custom stream
 * whose output arrives in writeStream(). That gathers text in pending_ until a newline and passes
 * each whole line to writeLine(), which stamps it and appends it to descriptor_, or drops it when
 * there is no file. record() goes to writeLine() directly, past the stream.
 */
#include "door/program/door_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/command_line.h"
#include "door/program/door_options.h"
#include "text/printable.h"

namespace tav0lin::door {

namespace {

constexpr mode_t kLogFileMode = 0640;

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    // With a four-digit year the stamp is 20 characters and its terminator, which must fit:
    // strftime leaves the buffer undefined when it does not.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

std::string startLine(std::string_view build, const DoorStartReport& report) {
    std::string line = "start: " + std::string(build);
    std::string caller;
    // The separator goes before each part but the first, so a missing node or user leaves no stray
    // comma.
    const auto add = [&caller](const std::string& part) {
        caller += caller.empty() ? part : ", " + part;
    };
    if (report.node) {
        add("node " + std::to_string(*report.node));
    }
    if (!report.user.empty()) {
        add("user " + tav0lin::quoted(report.user));
    }
    if (report.minutesLeft) {
        add(std::to_string(*report.minutesLeft) +
            (*report.minutesLeft == 1 ? " minute left" : " minutes left"));
    }
    if (!caller.empty()) {
        line += "; " + caller;
    }
    line += "; " + report.terminal;
    // None for a caller the terminal was not asked of.
    if (report.columns > 0) {
        line += ", " + std::to_string(report.columns) + "x" + std::to_string(report.rows);
    }
    if (report.pixelWidth && report.pixelHeight) {
        line += ", sixel " + std::to_string(*report.pixelWidth) + "x" +
                std::to_string(*report.pixelHeight);
    }
    return line + "; " + report.form;
}

std::string exitLine(const DoorExitReport& report) {
    // A zero or negative duration is shown as 0 with both rates 0, which keeps the divisions below
    // from dividing by zero.
    const double seconds = report.seconds > 0 ? report.seconds : 0;
    const double fps = seconds > 0 ? static_cast<double>(report.frames) / seconds : 0;
    // A KB is 1000 bytes here: 1206000 bytes in 6 seconds give 201.0 KB/s.
    const double kbPerSecond = seconds > 0 ? static_cast<double>(report.bytes) / 1000 / seconds : 0;
    return "end: " + report.ending + "; " + report.form + "; " + std::to_string(report.frames) +
           " frames in " + oneDecimal(seconds) + " s, " + oneDecimal(fps) + " fps; " +
           std::to_string(report.bytes) + " bytes, " + oneDecimal(kbPerSecond) + " KB/s";
}

DoorLog::~DoorLog() {
    // Closing the stream can still flush text through writeStream(), which needs descriptor_ and
    // pending_, so it comes before the descriptor is closed.
    if (stream_ != stderr) {
        std::fclose(stream_);
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::optional<std::string> DoorLog::openStream() {
    // The stream is made once. A later openFile() or discard() changes only where its lines end
    // up, and a pointer to it already handed out stays good.
    if (stream_ != stderr) {
        return std::nullopt;
    }
    const cookie_io_functions_t functions{nullptr, &DoorLog::writeStream, nullptr, nullptr};
    // The stream keeps `this` as its cookie, so the log must stay at one address while the stream
    // is open.
    std::FILE* stream = ::fopencookie(this, "w", functions);
    if (stream == nullptr) {
        return std::string("cannot make the log's stream: ") + std::strerror(errno);
    }
    // Each line reaches the file as it ends.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    stream_ = stream;
    return std::nullopt;
}

std::optional<std::string> DoorLog::openFile(const std::filesystem::path& path,
                                             std::optional<std::uint32_t> node) {
    // Not a FIFO, which would block the door; a link is followed, as a sysop may point the log
    // where he keeps his others, and a device (/dev/null) is his to name.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kLogFileMode);
    if (descriptor < 0) {
        return "cannot open the log " + tav0lin::quoted(path.string()) + ": " +
               std::strerror(errno);
    }
    // The open descriptor is examined, not the path, so what is tested is what gets written to. A
    // FIFO that has a reader does open, and is turned away here.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) {
        ::close(descriptor);
        return "the log " + tav0lin::quoted(path.string()) + " is not a regular file or a device";
    }
    // Everything that can fail comes before the first member is changed, so an error leaves the
    // earlier log in use.
    if (const auto error = openStream()) {
        ::close(descriptor);
        return error;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = descriptor;
    discarding_ = false;
    // An empty `node` clears one set before, so setNode() has to come after this call to last.
    node_ = node;
    return std::nullopt;
}

void DoorLog::discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        // With -1 here toFile() turns false, and record() then drops its lines as well.
        descriptor_ = -1;
    }
    // Should even that stream fail to be made, standard error is all there is left.
    discarding_ = !openStream().has_value();
}

void DoorLog::record(std::string_view line) {
    if (toFile()) {
        writeLine(std::string(kDoorName) + ": " + std::string(line));
    }
}

void DoorLog::writeLine(std::string_view line) {
    if (descriptor_ < 0 || discarding_) {
        return;
    }
    std::string stamped = utcStamp();
    if (node_) {
        stamped += " node " + std::to_string(*node_);
    }
    // Only the message passes through printable(); the newline is added afterwards so that it
    // still ends the entry.
    stamped += " [" + std::to_string(::getpid()) + "] " + printable(line) + "\n";
    // One write per line: doors on other nodes appending to the same file do not split it.
    std::string_view rest = stamped;
    // A short write goes on with the remainder. Any error but EINTR gives up the rest of the line
    // without telling the caller.
    while (!rest.empty()) {
        const ssize_t wrote = ::write(descriptor_, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

ssize_t DoorLog::writeStream(void* cookie, const char* bytes, std::size_t size) {
    auto& log = *static_cast<DoorLog*>(cookie);
    std::string_view text(bytes, size);
    while (!text.empty()) {
        // Given "ab\ncd", this writes "ab" as a line and keeps "cd" in pending_ until a later call
        // brings its newline.
        const std::size_t end = text.find('\n');
        log.pending_.append(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        log.writeLine(log.pending_);
        log.pending_.clear();
        text.remove_prefix(end + 1);
    }
    // The whole size is reported as taken even when the file refused a line, so stdio sees no
    // error on the stream.
    return static_cast<ssize_t>(size);
}

std::string describePicture(const PictureSummary& summary) {
    std::string text = summary.form;
    if (!text.empty()) {
        text += summary.formChanges == 0
                    ? " throughout, "
                    : " last after " + std::to_string(summary.formChanges) +
                          (summary.formChanges == 1 ? " change, " : " changes, ");
    }
    // A rate of 0 or less stands for no measurement, giving for example "jxl-d2 throughout, link
    // not measured".
    if (summary.link.bytesPerSecond <= 0) {
        return text + "link not measured";
    }
    char figures[96];
    // Both figures are divided by 1000: 52100 bytes per second print as 52.1 KB/s, and a round
    // trip count of 1200 as 1.2 ms.
    std::snprintf(figures, sizeof figures, "link %.1f KB/s and %.1f ms round trip",
                  summary.link.bytesPerSecond / 1000.0,
                  static_cast<double>(summary.link.roundTrip.count()) / 1000.0);
    return text + figures;
}

}  // namespace tav0lin::door
