#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console/command_line.h"
#include "console/console.h"
#include "console/stop_signals.h"

namespace tav0lin {

// The first step of a program that shows the intro (the desktop's, the door), held for as long
// as it runs: the stop signals are taken before anything else, so that Ctrl+C, a closed terminal
// or a caller who hangs up during start-up still ends the intro in order, with its farewell; then
// the standard descriptors are made sure of and broken pipes ignored, so that a write to a
// closed one fails with EPIPE rather than ending the program.
class ProgramStart {
  public:
    ProgramStart() {
        openStandardDescriptors();
        ignoreBrokenPipes();
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

  private:
    StopSignals stopSignals_;
};

// The exit status of an intro that has finished: done, or the farewell that could not be
// written (Intro::finish's reason), told in one line on `err`.
inline int finishedStatus(std::string_view program, const std::optional<std::string>& failure,
                          std::FILE* err) {
    return failure ? reportFailure(program, "cannot write the farewell text: " + *failure, err)
                   : kExitDone;
}

}  // namespace tav0lin
