// tav0lin-door: the intro in a BBS caller's terminal, on standard input and output or a telnet
// socket, ending with the farewell in the same terminal.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "console/console.h"
#include "console/stop_signals.h"
#include "door/caller_link.h"
#include "door/caller_protocol.h"
#include "door/connection.h"
#include "door/door_options.h"
#include "door/drop_file.h"
#include "door/picture_encoders.h"
#include "door/terminal_platform.h"
#include "door/terminal_probe.h"
#include "door/tune_cache.h"
#include "driver/intro.h"

namespace {

using namespace tav0lin;
using namespace tav0lin::door;

// Where the caller is and how long they may stay.
struct Caller {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
    bool telnet = false;
    std::optional<std::chrono::seconds> timeLeft;
};

Caller callerOf(const DoorOptions& options) {
    Caller caller;
    caller.telnet = options.telnet;
    if (options.dropFile) {
        const DropFile drop = readDropFile(*options.dropFile);
        if (drop.connection == DoorConnection::kTelnet) {
            requireSocket(drop.descriptor);
            caller.input = caller.output = drop.descriptor;
            caller.telnet = true;
        }
        caller.timeLeft = std::chrono::minutes{drop.minutesLeft};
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

int runDoor(const DoorOptions& options, const Board& board, const Caller& caller,
            SteadyTime started) {
    CallerLink link(caller.input, caller.output);
    TerminalCallerProtocol protocol(caller.telnet);
    CallerConnection connection(link, protocol, 0);
    TerminalPlatformSettings settings;
    if (caller.timeLeft) {
        settings.deadline = started + *caller.timeLeft;
    }
    // Made before the platform, which keeps a pointer to it once the terminal says it plays
    // sound files.
    BoardTuneCache tunes(boardCacheFolder(), stderr);
    TerminalPlatform platform(connection, settings);
    platform.open();

    // The terminal is asked what it shows while the cursor is hidden; an Esc cuts this short,
    // and the intro then ends on its first frame.
    TerminalProbe probe(encodingOf(caller), !options.mute);
    protocol.startProbe(probe, SteadyClock::now());
    while (!probe.finished() && !platform.shutdownRequested() &&
           platform.latestScanCode() != kScanEscPressed) {
        platform.waitUntil(probe.deadline());
    }
    protocol.endProbe();
    const TerminalCapabilities& terminal = probe.capabilities();
    const std::unique_ptr<FrameEncoder> encoder =
        makeFrameEncoder(chooseGraphicsTier(terminal, options.graphics), terminal);
    platform.useEncoder(*encoder);
    if (!options.mute && terminal.syncterm && terminal.soundFiles && terminal.oggOpus) {
        platform.playTunesFrom(tunes);
    }

    // The original seeded its noise with whatever word was at hand; the clock's low bits vary
    // from run to run in the same way.
    const auto seed = options.seed.value_or(
        static_cast<std::uint16_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    Intro intro(platform, board, seed);
    const auto failure =
        runIntro(intro, [&platform](SteadyTime until) { platform.waitUntil(until); });
    if (failure) {
        return reportFailure(kDoorName, "cannot write the farewell text: " + *failure, stderr);
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    // First, so that a caller who hangs up during start-up still ends the door in order.
    const StopSignals stopSignals;
    openStandardDescriptors();
    ignoreBrokenPipes();
    const SteadyTime started = SteadyClock::now();
    const DoorCommandLine commandLine = parseDoorCommandLine(argumentsOf(argc, argv));
    if (const auto status = answerWithoutRunning(commandLine, stderr)) {
        return *status;
    }
    // Whole and checked before the caller's terminal sees anything.
    const BoardOrError board = findBoard(commandLine.options.board);
    if (!board.board) {
        return reportFailure(kDoorName, board.error, stderr);
    }
    Caller caller;
    try {
        caller = callerOf(commandLine.options);
    } catch (const DropFileError& error) {
        return reportFailure(kDoorName, error.what(), stderr);
    }
    return runDoor(commandLine.options, *board.board, caller, started);
}
