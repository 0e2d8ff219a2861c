/*
 * Starts one program as a child with its standard output and error sent to two unnamed temporary
 * files, waits for it to end, then reads both files back along with its exit status. With files
 * instead of pipes, the child cannot block on a full pipe while the parent waits. A failure to
 * start it throws.
 */
#include "tests/capture_run.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tav0lin {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string readAll(std::FILE* file) {
    // The child wrote through the same open file, so the shared offset stands where its output
    // ended.
    std::rewind(file);
    std::string text;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file)) {
        text.append(chunk, got);
    }
    return text;
}

}  // namespace

ToolRun runCapture(const std::vector<std::string>& args) {
    const File out{std::tmpfile()};
    const File err{std::tmpfile()};
    if (!out || !err) {
        throw std::runtime_error("no temporary file for the capture tool's output");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDERR_FILENO);

    std::string path = TAV0LIN_CAPTURE_PATH;
    std::vector<std::string> owned{path};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into owned, which must not grow or go away before posix_spawn returns.
    for (auto& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + path);
    }
    int raw = 0;
    // A signal can interrupt waitpid before the child has ended; EINTR means wait again.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readAll(out.get());
    run.err = readAll(err.get());
    return run;
}

}  // namespace tav0lin
