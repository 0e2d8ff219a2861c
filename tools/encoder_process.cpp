#include "tools/encoder_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "console/stop_signals.h"
#include "tools/video_request.h"

extern char** environ;

namespace tav0lin {

namespace {

// Our own pipe ends live above every descriptor the child is given, so no dup2 clobbers another.
constexpr int kFirstPrivateFd = 10;
// How long a killed encoder's processes get to go before the tool exits; they take milliseconds.
constexpr std::chrono::seconds kEncoderExitWait{2};

}  // namespace

[[noreturn]] void failWithErrno(const std::string& what) {
    throw VideoFailure(what + ": " + std::strerror(errno));
}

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

EncoderProcess::EncoderProcess(const std::vector<std::string>& command, int videoRead,
                               int audioRead, int progressWrite, int errorWrite) {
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
    const int error = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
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

void EncoderProcess::end() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        wait();
    }
}

int EncoderProcess::wait() {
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

void awaitEncoderExit(int errorsFd) {
    const auto deadline = std::chrono::steady_clock::now() + kEncoderExitWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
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

}  // namespace tav0lin
