#pragma once

// Where the door's messages go. A door a BBS runs on standard input and output has its standard
// error joined to the caller's stream, so there every message goes to a log file instead, one
// line each with the time and the node; from a shell they stay on standard error as they are.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "door/protocol/link_meter.h"

namespace tav0lin::door {

// The log file's name beside the drop file, when no --log names one.
inline constexpr std::string_view kDefaultLogName = "tav0lin-door.log";

// What the start-up line tells: who called, what the terminal answered and how it is drawn.
struct DoorStartReport {
    std::optional<std::uint32_t> node;
    std::string user;
    std::optional<std::uint32_t> minutesLeft;
    // Such as "SyncTERM 1.10a" or "no answer".
    std::string terminal;
    // The screen's size; 0 when the terminal was not asked.
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    // The sixel picture's room in pixels, when the terminal said.
    std::optional<std::uint32_t> pixelWidth;
    std::optional<std::uint32_t> pixelHeight;
    // How frames are drawn, such as "256 colours".
    std::string form;
};

// What the exit line tells: how the call went for the caller.
struct DoorExitReport {
    std::string form;
    // Such as "Esc", "hung up" or "no answer".
    std::string ending;
    std::uint64_t frames = 0;
    double seconds = 0;
    std::uint64_t bytes = 0;
};

// The door's picture at the end of a call, for its exit line: the form sent last, how often it
// changed, and the link as last measured.
struct PictureSummary {
    // Empty for a form that does not follow the link.
    std::string form;
    std::uint32_t formChanges = 0;
    LinkEstimate link{};
};

// "jxl-d2 last after 1 change, link 2010.3 KB/s and 1.2 ms round trip", "jxl-d2 throughout,
// link ..."; for a fixed form the link alone, "link 52.1 KB/s and 0.2 ms round trip" or "link
// not measured".
std::string describePicture(const PictureSummary& summary);

// "start: tav0lin-door 1.0.0; node 20, user 'ada', 45 minutes left; SyncTERM 1.10a, 80x24,
// sixel 640x384; 16 colours"
std::string startLine(std::string_view build, const DoorStartReport& report);
// "end: Esc; 16 colours; 210 frames in 6.0 s, 35.0 fps; 1234567 bytes, 201.0 KB/s"
std::string exitLine(const DoorExitReport& report);

class DoorLog {
  public:
    // Messages on standard error, as they are.
    DoorLog() = default;
    ~DoorLog();
    DoorLog(const DoorLog&) = delete;
    DoorLog& operator=(const DoorLog&) = delete;

    // Appends to the file at `path` from now on (made if missing, readable by its owner and group
    // only), each line stamped with the UTC time, the node when known and the process. Returns
    // why not, in one line, when it cannot be opened; the log is then unchanged.
    std::optional<std::string> openFile(const std::filesystem::path& path,
                                        std::optional<std::uint32_t> node);
    // Nothing goes anywhere from now on: a caller on standard streams must not see the door's
    // messages, and no log could be opened.
    void discard();

    // The node each line names from now on, once the drop file has told it.
    void setNode(std::uint32_t node) { node_ = node; }

    // Whether messages go to a file.
    bool toFile() const { return descriptor_ >= 0; }
    // Where the door's messages are written, as "PROGRAM: MESSAGE" lines: standard error, or a
    // stream whose every line becomes one stamped line of the file, its control characters
    // spelled out.
    std::FILE* stream() const { return stream_; }
    // A line for the log file only (start-up and exit); nothing on standard error.
    void record(std::string_view line);

  private:
    static ssize_t writeStream(void* cookie, const char* bytes, std::size_t size);
    void writeLine(std::string_view line);

    // Opens stream_ on writeStream, for a file or for nothing.
    std::optional<std::string> openStream();

    std::FILE* stream_ = stderr;
    int descriptor_ = -1;
    bool discarding_ = false;
    std::optional<std::uint32_t> node_;
    // The start of a line written to the stream but not yet ended.
    std::string pending_;
};

}  // namespace tav0lin::door
