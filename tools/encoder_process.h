#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "console/console.h"

namespace tav0lin {

// The encoder reads the frames and the WAV stream from these descriptors.
inline constexpr int kEncoderVideoFd = 3;
inline constexpr int kEncoderAudioFd = 4;
// ...and reports the frames it has encoded on this one.
inline constexpr int kEncoderProgressFd = 5;

// Throws VideoFailure "WHAT: the system's reason" for errno.
[[noreturn]] void failWithErrno(const std::string& what);

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// A pipe whose ends live above every descriptor the child is given, so that no dup2 clobbers
// another, and which the child does not inherit but where it is given them. Throws VideoFailure.
Pipe makePipe();

// The encoder as a child process, in a process group of its own; ended and reaped by the
// destructor if still running.
class EncoderProcess {
  public:
    // Runs `command` with standard input and output on /dev/null, standard error on errorWrite,
    // and the three pipes at kEncoderVideoFd, kEncoderAudioFd and kEncoderProgressFd. Throws
    // VideoFailure when it cannot be started.
    EncoderProcess(const std::vector<std::string>& command, int videoRead, int audioRead,
                   int progressWrite, int errorWrite);
    ~EncoderProcess() { end(); }
    EncoderProcess(const EncoderProcess&) = delete;
    EncoderProcess& operator=(const EncoderProcess&) = delete;

    // Ends it and its process group at once: its output is about to be thrown away.
    void end();
    // The raw wait status. A stop signal while waiting ends it.
    int wait();

  private:
    pid_t pid_ = -1;
};

// Waits, briefly, until a killed encoder's processes have gone: each holds its standard error,
// `errorsFd` the other end, until it ends.
void awaitEncoderExit(int errorsFd);

}  // namespace tav0lin
