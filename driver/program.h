#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_file.h"
#include "console/command_line.h"
#include "console/console.h"
#include "console/stop_signals.h"

namespace tav0lin {

// A program that shows the intro (the desktop's, the door), from its first step: the stop signals
// taken before anything else, so that Ctrl+C, a closed terminal or a caller who hangs up during
// start-up still ends the intro in order, with its farewell; the standard descriptors open and
// broken pipes ignored. Then the command line `parse()` reads is answered where it asks for no
// run (help, version, a usage error), and the board its options name is read whole and checked
// before anything is shown: a bad one is told in one line. Returns the exit status, that of
// `run(options, board)` once it has run.
template <typename Parse, typename Run>
int runIntroProgram(std::string_view program, Parse&& parse, Run&& run) {
    const StopSignals stopSignals;
    openStandardDescriptors();
    ignoreBrokenPipes();
    const auto commandLine = parse();
    if (const auto status = answerWithoutRunning(commandLine, stderr)) {
        return *status;
    }
    const BoardOrError board = findBoard(commandLine.options.board);
    if (!board.board) {
        return reportFailure(program, board.error, stderr);
    }
    return run(commandLine.options, *board.board);
}

// The exit status of an intro that has finished: done, or the farewell that could not be
// written (Intro::finish's reason), told in one line.
inline int finishedStatus(std::string_view program, const std::optional<std::string>& failure) {
    return failure ? reportFailure(program, "cannot write the farewell text: " + *failure, stderr)
                   : kExitDone;
}

}  // namespace tav0lin
