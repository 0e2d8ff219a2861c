#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav0lin::testing_tools {

namespace fs = std::filesystem;

// An empty folder of the running test's own under the tests' output folder, in the given area;
// the process id keeps parallel runs of one test apart.
inline fs::path freshScratchFolder(const char* area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::path(TAV0LIN_TEST_OUTPUT_DIR) / area /
                            (std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where a tool's standard output goes.
struct StandardOutput {
    enum Kind { kCaptured, kClosed, kPath } kind = kCaptured;
    fs::path path;  // for kPath: a device node, a FIFO, a file
};

// Changes to the environment a tool inherits: "NAME=value" sets NAME, a bare "NAME" removes it.
using EnvironmentChanges = std::vector<std::string>;

// How long a test waits for a tool before it ends the tool and fails.
inline constexpr std::chrono::seconds kToolTimeout{120};

// What wait() returns for a tool that could not be started.
inline constexpr int kNotStarted = -1000;

inline std::vector<std::string> changedEnvironment(const EnvironmentChanges& changes) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited = *entry;
        if (std::none_of(changes.begin(), changes.end(), [&](const std::string& change) {
                return nameOf(change) == nameOf(inherited);
            })) {
            entries.emplace_back(inherited);
        }
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) {
            entries.push_back(change);
        }
    }
    return entries;
}

// Starts a program (looked up on PATH unless it names a file) with the arguments, its standard
// streams as the file actions say, and the stop signals and SIGPIPE at their defaults and none
// blocked, so a signal a test sends acts as it would from a terminal whatever the test runner
// inherited. Returns the child's process id, or -1 when it could not be started.
inline pid_t spawnWithDefaultSignals(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const posix_spawn_file_actions_t& actions,
                                     char* const* envp = environ) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, number);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// One run of a program (looked up on PATH unless it names a file): standard input on /dev/null,
// standard output and error into files in a scratch folder (or as asked). It starts with the stop
// signals and SIGPIPE at their defaults and none blocked, so a signal a test sends acts as it
// would from a terminal whatever the test runner inherited.
class ToolProcess {
  public:
    ToolProcess(const std::string& program, const std::vector<std::string>& args, fs::path scratch,
                StandardOutput out = {}, const EnvironmentChanges& environment = {})
        : program_(program), scratch_(std::move(scratch)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string outPath = (scratch_ / "stdout").string();
        const std::string errPath = (scratch_ / "stderr").string();
        switch (out.kind) {
            case StandardOutput::kCaptured:
                posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case StandardOutput::kClosed:
                posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
                break;
            case StandardOutput::kPath:
                posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path.c_str(),
                                                 O_WRONLY, 0);
                break;
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> entries = changedEnvironment(environment);
        std::vector<char*> envp;
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_ = spawnWithDefaultSignals(program, args, actions, envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ToolProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const {
        if (pid_ > 0) {
            ::kill(pid_, number);
        }
    }

    // The exit status, or minus the signal's number when one ended the tool, or kNotStarted. A
    // tool still running after `timeout` is killed, and the test fails.
    int wait(std::chrono::milliseconds timeout = kToolTimeout) {
        if (pid_ <= 0) {
            return kNotStarted;
        }
        if (!endsWithin(timeout)) {
            ADD_FAILURE() << program_ << " was still running after " << timeout.count()
                          << " ms; killed";
            ::kill(pid_, SIGKILL);
        }
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        out_ = readFile(scratch_ / "stdout");
        err_ = readFile(scratch_ / "stderr");
        fs::remove(scratch_ / "stdout");
        fs::remove(scratch_ / "stderr");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    // Whether the tool ends (or has ended) within the time, without reaping it.
    bool endsWithin(std::chrono::milliseconds timeout) const {
        // Through syscall: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
        const auto ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (ended < 0) {
            return true;  // no pidfd: waitpid blocks for as long as it takes
        }
        pollfd ending{ended, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int ready = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&ending, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready >= 0 || errno != EINTR) {
                break;
            }
        }
        ::close(ended);
        return ready != 0;
    }

    std::string program_;
    fs::path scratch_;
    pid_t pid_ = -1;
    std::string out_;
    std::string err_;
};

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& scratch, StandardOutput out = {},
                          const EnvironmentChanges& environment = {}) {
    ToolProcess process(program, args, scratch, std::move(out), environment);
    const int status = process.wait();
    return {status, process.out(), process.err()};
}

// Everything under a folder, as relative paths with their contents ("<dir>", "<device>", ...),
// to show that a run left nothing new and touched nothing that was there.
inline std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(folder);
        const auto status = it->symlink_status();
        std::string shown = relative.string() + " ";
        if (fs::is_symlink(status)) {
            shown += "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            shown += "<dir>";
        } else if (fs::is_character_file(status)) {
            shown += "<device>";
        } else if (fs::is_fifo(status)) {
            shown += "<fifo>";
        } else {
            shown += "= " + readFile(it->path());
        }
        entries.push_back(shown);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A test that runs one of the tools in a scratch folder of its own: the tool's standard output
// and error go to io/, and the files it reads and writes live in work/.
class ToolTest : public ::testing::Test {
  protected:
    ToolTest(const char* area, std::string program) : area_(area), program_(std::move(program)) {}

    void SetUp() override {
        scratch_ = freshScratchFolder(area_);
        fs::create_directories(scratch_ / "io");
        fs::create_directories(work());
    }
    void TearDown() override { fs::remove_all(scratch_); }

    ToolResult run(const std::vector<std::string>& args, StandardOutput out = {}) const {
        return runTool(program_, args, scratch_ / "io", out);
    }

    // A run the tool refuses. "@" at the start of an argument, and anywhere in `line`, stands
    // for the work folder; `line` is the message after the tool's name, or its start.
    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    enum class LineMatch : std::uint8_t { kWhole, kStart };

    // Runs each refusal: its status, nothing on standard output, one line on standard error
    // that names the tool and points at --help for a usage error (status 2) alone, and the
    // work folder left exactly as it was.
    void expectRefusals(std::span<const Refusal> refusals, LineMatch match) const {
        const std::string name = fs::path(program_).filename().string();
        const auto expand = [this](std::string text) {
            for (std::size_t found; (found = text.find('@')) != std::string::npos;) {
                text.replace(found, 1, work().string() + "/");
            }
            return text;
        };
        const auto before = folderContents(work());
        for (const Refusal& refusal : refusals) {
            std::vector<std::string> args;
            std::string shown;
            for (const auto& arg : refusal.args) {
                args.push_back(expand(arg));
                shown += arg + " ";
            }
            SCOPED_TRACE(shown);
            const ToolResult result = run(args);
            EXPECT_EQ(result.status, refusal.status);
            EXPECT_EQ(result.out, "");
            ASSERT_TRUE(result.err.ends_with('\n')) << result.err;
            const std::string line = result.err.substr(0, result.err.size() - 1);
            EXPECT_EQ(line.find('\n'), std::string::npos) << result.err;
            const std::string expected = name + ": " + expand(refusal.line);
            if (match == LineMatch::kWhole) {
                EXPECT_EQ(line, expected);
            } else {
                EXPECT_TRUE(line.starts_with(expected)) << result.err;
            }
            EXPECT_EQ(line.ends_with("; see '" + name + " --help'"), refusal.status == 2)
                << result.err;
            EXPECT_EQ(folderContents(work()), before);
        }
    }
    std::string at(const std::string& name) const { return (work() / name).string(); }
    fs::path work() const { return scratch_ / "work"; }

    fs::path scratch_;

  private:
    const char* area_;
    std::string program_;
};

}  // namespace tav0lin::testing_tools
