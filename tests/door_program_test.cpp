// tav0lin-door as a BBS runs it: a child process whose standard input and output are one end of a
// socket pair, with a scripted terminal on the other end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "door/telnet.h"
#include "door/terminal_platform.h"
#include "door_fakes.h"
#include "tests/shipped_board.h"
#include "tests/tool_run.h"

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;
using tav0lin::testing_tools::freshScratchFolder;
using tav0lin::testing_tools::readFile;
using tav0lin::testing_tools::spawnWithDefaultSignals;
using testing::countOf;
using testing::SocketPair;
namespace fs = std::filesystem;

constexpr std::string_view kReport = "\x1B[25;80R";

// The door on a socket pair; standard error into a file.
class DoorProcess {
  public:
    DoorProcess(const std::vector<std::string>& args, const fs::path& scratch)
        : errPath_(scratch / "stderr") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets_.door, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, sockets_.door, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&actions, sockets_.terminal);
        pid_ = spawnWithDefaultSignals(TAV0LIN_DOOR_PATH, args, actions);
        posix_spawn_file_actions_destroy(&actions);
        sockets_.closeDoor();
    }
    ~DoorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    void signal(int number) const { ::kill(pid_, number); }
    // The most memory the door has held so far, in KiB (VmHWM), or -1 when not known.
    long peakKib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }
    void hangUp() { sockets_.closeTerminal(); }
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(sockets_.terminal, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Plays the terminal for `time`, or until that many report requests came: reads what comes
    // and answers every report request.
    void converse(std::chrono::milliseconds time,
                  std::size_t enoughReports = std::numeric_limits<std::size_t>::max()) {
        const auto until = SteadyClock::now() + time;
        while (SteadyClock::now() < until && sockets_.terminal >= 0 &&
               countOf(seen, kReportCursor) < enoughReports) {
            pollfd in{sockets_.terminal, POLLIN, 0};
            if (::poll(&in, 1, 10) <= 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t got = ::read(sockets_.terminal, chunk, sizeof chunk);
            if (got <= 0) {
                return;
            }
            seen.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t at = seen.find(kReportCursor, scanned_); at != std::string::npos;
                 at = seen.find(kReportCursor, at + 1)) {
                type(kReport);
                scanned_ = at + 1;
            }
        }
    }

    // The exit status once the door ends within `limit` (converse goes on meanwhile), or
    // nothing.
    std::optional<int> exitWithin(std::chrono::milliseconds limit) {
        const auto until = SteadyClock::now() + limit;
        int raw = 0;
        while (SteadyClock::now() < until) {
            // A zombie has no memory to show: the peak is read while the door still runs.
            if (const long peak = peakKib(); peak > 0) {
                peakKibAtExit = peak;
            }
            const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                converse(0ms);
                err = readFile(errPath_);
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
            if (sockets_.terminal >= 0) {
                converse(10ms);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return std::nullopt;
    }

    std::string seen;
    std::string err;
    long peakKibAtExit = -1;

  private:
    SocketPair sockets_;
    fs::path errPath_;
    pid_t pid_ = -1;
    std::size_t scanned_ = 0;
};

// The end of a long output, as a failure shows it.
std::string tail(std::string_view bytes) {
    return std::string(bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 600)));
}

class DoorProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { scratch_ = freshScratchFolder("door"); }
    void TearDown() override { fs::remove_all(scratch_); }

    std::string ending() const {
        return std::string(kRestoreScreen) + std::string(testing_tools::shippedBoard().farewell);
    }
    fs::path scratch_;
};

TEST_F(DoorProgramTest, EscEndsItWithTheTerminalRestoredAndTheFarewellLast) {
    DoorProcess door({"--graphics", "256", "--seed", "4660"}, scratch_);
    // Ten frames, however long a loaded or sanitized build takes for them.
    door.converse(30'000ms, 11);
    door.type("\x1B");
    EXPECT_EQ(door.exitWithin(1000ms), 0);
    EXPECT_TRUE(door.seen.starts_with(kHideCursor));
    EXPECT_TRUE(door.seen.ends_with(ending()));
    EXPECT_EQ(countOf(door.seen, testing_tools::shippedBoard().farewell), 1u);
    // Frames went out, each with its report request, after the probe's.
    EXPECT_GE(countOf(door.seen, kReportCursor), 11u);
    EXPECT_EQ(door.err, "");
}

TEST_F(DoorProgramTest, TheCallerHangingUpEndsItWithinASecondSilently) {
    DoorProcess door({"--graphics", "16"}, scratch_);
    door.converse(1000ms);
    door.hangUp();
    EXPECT_EQ(door.exitWithin(1000ms), 0);
    EXPECT_EQ(door.err, "");
}

TEST_F(DoorProgramTest, SighupEndsItWithinASecondWithoutTheFarewell) {
    DoorProcess door({"--graphics", "truecolor"}, scratch_);
    door.converse(1000ms);
    door.signal(SIGHUP);
    EXPECT_EQ(door.exitWithin(1000ms), 0);
    EXPECT_EQ(countOf(door.seen, testing_tools::shippedBoard().farewell), 0u);
    EXPECT_EQ(door.err, "");
}

TEST_F(DoorProgramTest, SecondsEndTheIntroAsEscWould) {
    DoorProcess door({"--seconds", "1", "--graphics", "16"}, scratch_);
    const auto start = SteadyClock::now();
    EXPECT_EQ(door.exitWithin(3000ms), 0);
    EXPECT_GE(SteadyClock::now() - start, 1000ms);
    EXPECT_TRUE(door.seen.ends_with(ending()));
}

TEST_F(DoorProgramTest, TelnetOpensWithItsNegotiationAndStillEndsOnEsc) {
    DoorProcess door({"--telnet", "--graphics", "256"}, scratch_);
    door.converse(1500ms);
    door.type("\x1B");
    EXPECT_EQ(door.exitWithin(2000ms), 0);
    EXPECT_TRUE(door.seen.starts_with(telnetGreeting()));
    EXPECT_TRUE(door.seen.ends_with(ending())) << tail(door.seen);
}

TEST_F(DoorProgramTest, AFloodOfInputItHasNoUseForIsReadInFixedMemory) {
    DoorProcess door({"--telnet", "--graphics", "16"}, scratch_);
    door.converse(1000ms);
    const long before = door.peakKib();
    ASSERT_GT(before, 0);
    // Typed text, an overlong control sequence, a long OSC string, a long DCS string and a long
    // telnet subnegotiation, none of them an Esc key, over and over: 16 MB in all.
    std::string junk = "the quick brown fox\r\n\x1B[" + std::string(3000, '1') + "m\x1B]0;" +
                       std::string(20000, 't') + "\a\x1BP" + std::string(20000, 'q') +
                       "\x1B\\\xFF\xFA\x18" + std::string(20000, 's') + "\xFF\xF0";
    for (std::size_t sent = 0; sent < 16'000'000; sent += junk.size()) {
        door.type(junk);
        door.converse(1ms);
    }
    door.converse(500ms);
    door.type("\x1B");
    EXPECT_EQ(door.exitWithin(2000ms), 0);
    EXPECT_TRUE(door.seen.ends_with(ending())) << tail(door.seen);
    // The output queue and every input buffer were obtained before; the flood adds nothing.
    const long after = door.peakKibAtExit;
    EXPECT_LT(after - before, 1024) << before << " KiB before, " << after << " KiB at the end";
}

TEST_F(DoorProgramTest, TheDropFilesMinutesLeftBoundTheRun) {
    const fs::path drop = scratch_ / "door32.sys";
    // Local (standard streams), no minutes left: the intro ends on its first frame.
    std::ofstream(drop) << "0\r\n0\r\n38400\r\ntav0lin\r\n1\r\nAda\r\nada\r\n90\r\n0\r\n1\r\n1\r\n";
    DoorProcess door({"--dropfile", drop.string(), "--graphics", "16"}, scratch_);
    EXPECT_EQ(door.exitWithin(3000ms), 0);
    EXPECT_EQ(countOf(door.seen, kReportCursor), 2u) << "the probe's request and one frame's";
    EXPECT_TRUE(door.seen.ends_with(ending()));
}

TEST_F(DoorProgramTest, UnusableArgumentsAndDropFilesFailWithOneLine) {
    const fs::path drop = scratch_ / "door32.sys";
    std::ofstream(drop)
        << "2\r\n999\r\n38400\r\ntav0lin\r\n1\r\nAda\r\nada\r\n90\r\n30\r\n1\r\n1\r\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--graphics", "ascii"},
         2,
         "tav0lin-door: --graphics takes auto, sixel, truecolor, 256 or 16, not 'ascii'; see "
         "'tav0lin-door --help'\n"},
        {{"--seconds", "0"},
         2,
         "tav0lin-door: --seconds takes a number 1..86400, not '0'; see 'tav0lin-door --help'\n"},
        {{"--node"}, 2, "tav0lin-door: unknown option '--node'; see 'tav0lin-door --help'\n"},
        {{"--dropfile", (scratch_ / "missing.sys").string()}, 1, ""},
        {{"--dropfile", drop.string()},
         1,
         "tav0lin-door: DOOR32.SYS line 2: descriptor 999 is not open (Bad file descriptor)\n"},
    };
    for (const Case& c : cases) {
        DoorProcess door(c.args, scratch_);
        EXPECT_EQ(door.exitWithin(3000ms), c.status) << c.args[0];
        EXPECT_TRUE(door.seen.empty()) << c.args[0];
        if (c.err.empty()) {
            EXPECT_TRUE(door.err.starts_with("tav0lin-door: ")) << door.err;
            EXPECT_EQ(countOf(door.err, "\n"), 1u) << door.err;
        } else {
            EXPECT_EQ(door.err, c.err);
        }
    }
}

}  // namespace
}  // namespace tav0lin::door
