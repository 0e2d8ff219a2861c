// tav0lin-door: the intro in a BBS caller's terminal, on standard input and output or a telnet
// socket, ending with the farewell in the same terminal.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "console/board_file.h"
#include "console/console.h"
#include "console/program_start.h"
#include "console/stop_signals.h"
#include "console/xdg_folders.h"
#include "door/music/tune_cache.h"
#include "door/pictures/picture_encoders.h"
#include "door/program/caller_link.h"
#include "door/program/connection.h"
#include "door/program/door_log.h"
#include "door/program/door_options.h"
#include "door/program/drop_file_reader.h"
#include "door/program/terminal_platform.h"
#include "door/protocol/caller_protocol.h"
#include "door/protocol/terminal_probe.h"
#include "driver/intro.h"

namespace {

using namespace tav0lin;
using namespace tav0lin::door;

// glibc's largest mmap threshold on 64-bit machines, and a trim threshold above it: blocks up to
// 32 MiB come from the heap and the heap's top is not handed back.
constexpr int kLargestHeapBlockBytes = 32 * 1024 * 1024;
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;

// libjxl obtains its buffers anew for every frame, and glibc hands each large one back to the
// kernel when it is freed, to be faulted in again for the next: in a JPEG XL door that was a
// third of its processor time (docs/door.md). This keeps large blocks in the heap and freed
// memory in the process. Once, in a door whose picture is JPEG XL (the other forms gain nothing,
// and would keep what the tune's rendering freed for the whole call).
void keepFreedMemoryForTheNextFrame() {
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

// Where the caller is and how long they may stay.
struct Caller {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
    bool telnet = false;
    std::optional<std::chrono::seconds> timeLeft;
    // What the BBS said of the call, when it wrote a drop file.
    std::optional<DropFile> drop;
};

// What a caller whose call the door refuses reads, plain ASCII (the same bytes in CP437 and
// UTF-8) on a line of its own: the fault's detail is for the sysop's log.
constexpr std::string_view kRefusedCallLine =
    "\r\nthe intro cannot start; the sysop has been told\r\n";

Caller callerOf(const DoorOptions& options, const std::optional<DropFile>& drop) {
    Caller caller;
    caller.telnet = options.telnet;
    caller.drop = drop;
    if (drop) {
        if (drop->connection == DoorConnection::kTelnet) {
            requireSocket(drop->descriptor);
            caller.input = caller.output = drop->descriptor;
            caller.telnet = true;
        }
        caller.timeLeft = std::chrono::minutes{drop->minutesLeft};
    }
    if (options.seconds) {
        const std::chrono::seconds asked{*options.seconds};
        caller.timeLeft = caller.timeLeft ? std::min(*caller.timeLeft, asked) : asked;
    }
    return caller;
}

// A caller on the door's own standard streams shares its locale; one on a telnet socket is a
// BBS caller, whose terminal speaks CP437 unless it says otherwise.
TextEncoding encodingOf(const Caller& caller) {
    if (caller.telnet) {
        return TextEncoding::kCp437;
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            const std::string_view locale = value;
            const bool utf8 = locale.find("UTF-8") != std::string_view::npos ||
                              locale.find("utf8") != std::string_view::npos ||
                              locale.find("UTF8") != std::string_view::npos ||
                              locale.find("utf-8") != std::string_view::npos;
            return utf8 ? TextEncoding::kUtf8 : TextEncoding::kCp437;
        }
    }
    return TextEncoding::kCp437;
}

// The state folder's log, for a drop file whose own folder takes none.
std::optional<std::filesystem::path> stateLogFile() {
    const auto state = xdgFolder(XdgFolder::kState);
    if (!state) {
        return std::nullopt;
    }
    const std::filesystem::path folder = *state / "tav0lin";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder / "door.log";
}

// Where the door's messages go: --log's file; with a drop file, one beside it or else in the
// state folder, and nowhere rather than to the caller when neither opens; otherwise standard
// error. Returns why --log's file cannot be used.
std::optional<std::string> openLog(DoorLog& log, const DoorOptions& options) {
    if (options.log) {
        return log.openFile(*options.log, std::nullopt);
    }
    if (!options.dropFile) {
        return std::nullopt;
    }
    // openFile says why it could not open a file; nothing means the log is open.
    const std::filesystem::path beside =
        std::filesystem::path(*options.dropFile).parent_path() / kDefaultLogName;
    if (!log.openFile(beside, std::nullopt)) {
        return std::nullopt;
    }
    if (const auto state = stateLogFile(); state && !log.openFile(*state, std::nullopt)) {
        return std::nullopt;
    }
    log.discard();
    return std::nullopt;
}

std::string terminalName(const TerminalCapabilities& terminal) {
    if (!terminal.answered) {
        return "no answer";
    }
    if (terminal.syncterm) {
        return "SyncTERM " + terminal.synctermVersion;
    }
    if (terminal.cterm) {
        return "a CTerm terminal";
    }
    std::string name = "an xterm-like terminal";
    name += terminal.trueColour   ? " with 24-bit colour"
            : terminal.colours256 ? " with 256 colours"
                                  : "";
    return name + (terminal.sixel ? " and sixel" : "");
}

std::string formName(GraphicsTier tier, bool followLink) {
    switch (tier) {
        case GraphicsTier::kJpegXl: return followLink ? "JPEG XL as the link carries" : "JPEG XL";
        case GraphicsTier::kJpegXlLossless: return "exact JPEG XL";
        case GraphicsTier::kSixel: return "sixel";
        case GraphicsTier::kTrueColour: return "24-bit colour";
        case GraphicsTier::kColours256: return "256 colours";
        case GraphicsTier::kColours16: return "16 colours";
    }
    return "16 colours";
}

// Why the call ended, as the platform saw it.
std::string endingOf(const TerminalPlatform& platform) {
    switch (platform.callerGone()) {
        case CallerGone::kCarrierLost: return "hung up";
        case CallerGone::kNoAnswer: return "no answer";
        case CallerGone::kLinkFailed: return "the link failed";
        case CallerGone::kStillThere: break;
    }
    switch (platform.introEnding()) {
        case IntroEnding::kTimeUp: return "time up";
        case IntroEnding::kStopSignal:
            return "stopped by signal " + std::to_string(StopSignals::received());
        case IntroEnding::kEsc: return "Esc";
        case IntroEnding::kNotEnded: break;
    }
    // The farewell alone, with no intro before it.
    if (StopSignals::received() != 0) {
        return "stopped by signal " + std::to_string(StopSignals::received());
    }
    return "Esc";
}

// A call the door refuses once it knows its caller (a board with a fault): a caller of a BBS or
// behind a listener reads one line, held by the farewell's pause, rather than a menu redrawn
// without a word. A door run from a shell leaves its terminal to the message on standard error.
void tellCallerRefused(const DoorOptions& options, const Caller& caller) {
    if (!caller.drop && !options.telnet) {
        return;
    }
    CallerLink link(caller.input, caller.output);
    TerminalCallerProtocol protocol(caller.telnet);
    CallerConnection connection(link, protocol, 0);
    TerminalPlatform platform(connection, {});
    if (!platform.print(kRefusedCallLine)) {
        platform.settle(options.noPause ? std::chrono::seconds{0} : kFarewellPause, false, 0);
    }
}

int runDoor(const DoorOptions& options, const Board& board, const Caller& caller,
            SteadyTime started, DoorLog& log) {
    CallerLink link(caller.input, caller.output);
    TerminalCallerProtocol protocol(caller.telnet);
    CallerConnection connection(link, protocol, 0);
    TerminalPlatformSettings settings;
    if (caller.timeLeft) {
        settings.deadline = started + *caller.timeLeft;
    }
    const bool pause = !options.noPause && (caller.drop || options.telnet);
    const std::chrono::milliseconds pauseTime = pause ? kFarewellPause : std::chrono::seconds{0};
    DoorStartReport start;
    if (caller.drop) {
        start.node = caller.drop->node;
        start.user = caller.drop->alias;
        start.minutesLeft = caller.drop->minutesLeft;
    }
    // Made before the platform, which keeps a pointer to it once the terminal says it plays
    // sound files.
    // Doors on many nodes may start at once: one makes the tune, the others wait for it.
    TuneCacheLock lock;
    if (caller.drop) {
        lock.node = caller.drop->node;
    }
    BoardTuneCache tunes(boardCacheFolder(), lock);
    settings.notes = log.stream();
    TerminalPlatform platform(connection, settings);

    // A caller whose BBS says the terminal takes no ANSI is sent no query and no picture, only
    // the farewell, which is plain text.
    if (caller.drop && caller.drop->emulation == DoorEmulation::kAscii && !options.graphics) {
        start.terminal = "ASCII (the drop file's emulation)";
        start.form = "the farewell only";
        log.record(startLine(versionLine(kDoorName), start));
        const auto failure = platform.print(board.farewell);
        platform.settle(pauseTime, false, 0);
        log.record(exitLine({
            .form = start.form,
            .ending = endingOf(platform),
            .seconds = std::chrono::duration<double>(SteadyClock::now() - started).count(),
            .bytes = connection.bytesWritten(),
        }));
        return finishedStatus(kDoorName, failure, log.stream());
    }
    platform.open();

    // The terminal is asked what it shows while the cursor is hidden; an Esc cuts this short,
    // and the intro then ends on its first frame.
    TerminalProbe probe(encodingOf(caller), !options.mute);
    protocol.startProbe(probe, SteadyClock::now());
    while (!probe.finished() && !endRequested(platform)) {
        platform.waitUntil(probe.deadline());
    }
    // A probe cut short still has its cursor reports to come.
    const std::uint64_t probeReportOwed = probe.cursorReportsOwed();
    protocol.endProbe();
    const TerminalCapabilities& terminal = probe.capabilities();
    if (utf8ShownAsBytes(terminal)) {
        std::fprintf(log.stream(),
                     "%s: the terminal showed the door's UTF-8 a byte a character (translated "
                     "again by the BBS, or not a UTF-8 terminal): drawing in CP437 instead\n",
                     kDoorName.data());
    }
    if (const auto roundTrip = probe.roundTrip()) {
        platform.knowRoundTrip(*roundTrip);
    }
    const std::unique_ptr<FrameEncoder> encoder = makeFrameEncoder(
        chooseGraphicsTier(terminal, options.graphics), terminal, !options.graphics);
    const GraphicsTier tier = encoder->tier();
    // Before the first frame, whose buffers libjxl obtains anew.
    if (tier == GraphicsTier::kJpegXl || tier == GraphicsTier::kJpegXlLossless) {
        keepFreedMemoryForTheNextFrame();
    }
    platform.useEncoder(*encoder);
    if (!options.mute && terminal.syncterm && terminal.soundFiles && terminal.oggOpus) {
        platform.playTunesFrom(tunes);
    }
    start.terminal = terminalName(terminal);
    start.columns = static_cast<std::uint32_t>(terminal.geometry.columns);
    start.rows = static_cast<std::uint32_t>(terminal.geometry.rows);
    if (terminal.geometry.pixelWidth > 0 && terminal.geometry.pixelHeight > 0) {
        start.pixelWidth = static_cast<std::uint32_t>(terminal.geometry.pixelWidth);
        start.pixelHeight = static_cast<std::uint32_t>(terminal.geometry.pixelHeight);
    }
    start.form = formName(tier, !options.graphics);
    log.record(startLine(versionLine(kDoorName), start));

    const SteadyTime introStarted = SteadyClock::now();
    Intro intro(platform, board, seedOrClock(options.seed));
    const auto failure =
        runIntro(intro, [&platform](SteadyTime until) { platform.waitUntil(until); });
    // The link as measured, and where the picture followed it the form it ended on: what a sysop
    // asks of a slow caller's call.
    PictureSummary picture = platform.pictureSummary();
    if (options.graphics || tier != GraphicsTier::kJpegXl) {
        picture.form.clear();
    }
    const DoorExitReport exit{
        .form = start.form + ", " + describePicture(picture),
        .ending = endingOf(platform),
        .frames = platform.flow().framesSent(),
        .seconds = std::chrono::duration<double>(SteadyClock::now() - introStarted).count(),
        .bytes = connection.bytesWritten(),
    };
    if (!failure) {
        platform.settle(pauseTime, terminal.answered || probeReportOwed != 0, probeReportOwed);
    }
    log.record(exitLine(exit));
    return finishedStatus(kDoorName, failure, log.stream());
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramStart programStart;
    const SteadyTime started = SteadyClock::now();
    const DoorCommandLine commandLine = parseDoorCommandLine(argumentsOf(argc, argv));
    if (const auto status = answerWithoutRunning(commandLine, stderr)) {
        return *status;
    }
    const DoorOptions& options = commandLine.options;
    // Before anything can go wrong: a door on standard streams must not tell its caller.
    DoorLog log;
    if (const auto error = openLog(log, options)) {
        return reportFailure(kDoorName, *error, stderr);
    }
    std::optional<DropFile> drop;
    Caller caller;
    try {
        if (options.dropFile) {
            drop = readDropFile(*options.dropFile);
            log.setNode(drop->node);
        }
        caller = callerOf(options, drop);
    } catch (const DropFileError& error) {
        return reportFailure(kDoorName, error.what(), log.stream());
    }
    // Whole and checked before the caller's terminal sees anything.
    BoardOrError board = findBoard(options.board);
    if (!board.board) {
        // With a drop file the log's line names the node (every line does) and the user; from a
        // shell the line is every program's, on standard error.
        const std::string message =
            drop ? "refused the call of user '" + drop->alias + "': " + board.error : board.error;
        const int status = reportFailure(kDoorName, message, log.stream());
        tellCallerRefused(options, caller);
        return status;
    }
    if (drop) {
        board.board->farewell = farewellOnNode(board.board->farewell, drop->node);
    }
    return runDoor(options, *board.board, caller, started, log);
}
