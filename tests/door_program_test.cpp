// tav0lin-door as a BBS runs it: a child process whose standard input and output are one end of a
// socket pair, with a scripted terminal on the other end.

#include <fcntl.h>
#include <nettle/md5.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "door/music/syncterm_music.h"
#include "door/music/tune_cache.h"
#include "door/program/terminal_platform.h"
#include "door/protocol/telnet.h"
#include "door_fakes.h"
#include "door_tune_files.h"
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
// As xterm's ctlseqs spell them: DSR's cursor-position request; DECTCEM reset; SGR 0, ED 2, CUP
// and DECTCEM set.
constexpr std::string_view kReportRequest = "\x1B[6n";
constexpr std::string_view kHidesCursor = "\x1B[?25l";
constexpr std::string_view kRestoresScreen = "\x1B[0m\x1B[2J\x1B[H\x1B[?25h";

// What a terminal answers besides cursor reports: given everything it has been sent so far,
// the bytes it answers with for what came since the last call.
class ScriptedTerminal {
  public:
    virtual ~ScriptedTerminal() = default;
    // A new call begins: nothing has been sent on it yet.
    virtual void connected() = 0;
    virtual std::string answer(std::string_view seen) = 0;
};

// SyncTERM 1.10a as its documentation has it, at 80x25 without pixels: CTerm's device
// attributes and extensions, its version, its libsndfile answers as configured, and a cache for
// the board that lists and stores files.
class ScriptedSyncterm final : public ScriptedTerminal {
  public:
    struct Sound {
        // The answers to SyncTERM:Q;libsndfile and ...libsndfileFormat;32;100; nothing for a
        // SyncTERM that does not know the query.
        std::optional<bool> libsndfile = true;
        std::optional<bool> oggOpus = true;
    };
    explicit ScriptedSyncterm(Sound sound) : sound_(sound) {}

    void connected() override { scanned_ = 0; }

    std::string answer(std::string_view seen) override {
        std::string answers;
        for (;;) {
            const std::size_t at = seen.find('\x1b', scanned_);
            if (at == std::string_view::npos || at + 1 >= seen.size()) {
                return answers;
            }
            std::size_t end = std::string_view::npos;
            if (seen[at + 1] == '[') {
                end = seen.find_first_of(kFinalBytes, at + 2);
            } else if (seen[at + 1] == '_') {
                end = seen.find("\x1b\\", at + 2);
                end = end == std::string_view::npos ? end : end + 1;
            } else {
                end = at + 1;
            }
            if (end == std::string_view::npos) {
                return answers;
            }
            answers += answerTo(seen.substr(at, end + 1 - at));
            scanned_ = end + 1;
        }
    }

    // The board's cache in the terminal: name and contents.
    std::map<std::string, std::vector<std::uint8_t>> cache;
    int stores = 0;

  private:
    static constexpr std::string_view kFinalBytes =
        "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    static constexpr std::string_view kAttributes = "\x1b[=67;84;101;114;109;1;332c";

    std::string answerTo(std::string_view sequence) {
        if (sequence == "\x1b[c") {
            return std::string(kAttributes);
        }
        if (sequence == "\x1b[<c") {
            return "\x1b[<0;1;2;3;5;6;7c";
        }
        if (!sequence.starts_with("\x1b_")) {
            return {};
        }
        const std::string_view body = sequence.substr(2, sequence.size() - 4);
        if (body == "SyncTERM:VER") {
            return "\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\";
        }
        if (body == "SyncTERM:Q;libsndfile" && sound_.libsndfile) {
            return *sound_.libsndfile ? "\x1b[=7;100;1n" : "\x1b[=7;100;0n";
        }
        if (body == "SyncTERM:Q;libsndfileFormat;32;100" && sound_.oggOpus) {
            return *sound_.oggOpus ? "\x1b[=7;101;32;100;1n" : "\x1b[=7;101;32;100;0n";
        }
        constexpr std::string_view kList = "SyncTERM:C;L;";
        if (body.starts_with(kList)) {
            std::string listing = "\x1b_SyncTERM:C;L\n";
            const auto file = cache.find(std::string(body.substr(kList.size())));
            if (file != cache.end()) {
                const Md5Hex sum = md5Of(file->second);
                listing += file->first + "\t" + std::string(sum.begin(), sum.end()) + "\n";
            }
            return listing + "\x1b\\";
        }
        constexpr std::string_view kStore = "SyncTERM:C;S;";
        if (body.starts_with(kStore)) {
            const std::string_view rest = body.substr(kStore.size());
            const std::size_t semicolon = rest.find(';');
            if (const auto contents = testing::base64Decoded(rest.substr(semicolon + 1))) {
                cache[std::string(rest.substr(0, semicolon))] = *contents;
                ++stores;
            }
        }
        return {};
    }

    // The terminal's own MD5, not the door's.
    static Md5Hex md5Of(const std::vector<std::uint8_t>& bytes) {
        md5_ctx context;
        md5_init(&context);
        md5_update(&context, bytes.size(), bytes.data());
        std::uint8_t digest[MD5_DIGEST_SIZE];
        md5_digest(&context, sizeof digest, digest);
        constexpr char kDigits[] = "0123456789abcdef";
        Md5Hex hex{};
        for (std::size_t i = 0; i < sizeof digest; ++i) {
            hex[2 * i] = kDigits[digest[i] >> 4];
            hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
        }
        return hex;
    }

    Sound sound_;
    std::size_t scanned_ = 0;
};

// The door on a socket pair; standard error into a file.
class DoorProcess {
  public:
    // `answerDelay`: how long the terminal takes to answer, as a slow caller's does.
    DoorProcess(const std::vector<std::string>& args, const fs::path& scratch,
                ScriptedTerminal* terminal = nullptr,
                std::chrono::milliseconds answerDelay = std::chrono::milliseconds{0})
        : errPath_(scratch / "stderr"), terminal_(terminal), answerDelay_(answerDelay) {
        if (terminal_ != nullptr) {
            terminal_->connected();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets_.door, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, sockets_.door, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&actions, sockets_.terminal);
        pid_ = spawnWithDefaultSignals(TAV0LIN_DOOR_PATH, args, actions);
        posix_spawn_file_actions_destroy(&actions);
        // The BBS keeps its end, as it reads the caller again once the door is done.
        bbsEnd_ = ::dup(sockets_.door);
        sockets_.closeDoor();
    }
    ~DoorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(bbsEnd_);
    }
    // What the BBS reads from the caller after the door: bytes the door left unread.
    std::string leftForTheBbs() const {
        std::string left;
        char chunk[4096];
        for (pollfd in{bbsEnd_, POLLIN, 0}; ::poll(&in, 1, 0) > 0;) {
            const ssize_t got = ::read(bbsEnd_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            left.append(chunk, static_cast<std::size_t>(got));
        }
        return left;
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
    // An answer, sent at once or held for the answer delay.
    void answer(std::string_view bytes) {
        if (answerDelay_.count() == 0) {
            type(bytes);
        } else {
            held_.push_back({SteadyClock::now() + answerDelay_, std::string(bytes)});
        }
    }

    // Plays the terminal for `time`, or until that many report requests came: reads what comes
    // and answers every report request.
    void converse(std::chrono::milliseconds time,
                  std::size_t enoughReports = std::numeric_limits<std::size_t>::max()) {
        const auto until = SteadyClock::now() + time;
        while (SteadyClock::now() < until && sockets_.terminal >= 0 &&
               countOf(seen, kReportRequest) < enoughReports) {
            while (!held_.empty() && held_.front().first <= SteadyClock::now()) {
                type(held_.front().second);
                held_.erase(held_.begin());
            }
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
            if (terminal_ != nullptr) {
                if (const std::string answers = terminal_->answer(seen); !answers.empty()) {
                    answer(answers);
                }
            }
            for (std::size_t at = seen.find(kReportRequest, scanned_); at != std::string::npos;
                 at = seen.find(kReportRequest, at + 1)) {
                answer(kReport);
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
    int bbsEnd_ = -1;
    fs::path errPath_;
    ScriptedTerminal* terminal_;
    std::chrono::milliseconds answerDelay_;
    std::vector<std::pair<SteadyTime, std::string>> held_;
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

    // The terminal restored, the farewell, and the report asked of a terminal that answers, whose
    // answer the door reads before it ends.
    static std::string ending(std::string_view farewell = testing_tools::shippedBoard().farewell) {
        return std::string(kRestoresScreen) + std::string(farewell) + std::string(kReportRequest);
    }
    fs::path scratch_;
};

TEST_F(DoorProgramTest, EscEndsItWithTheTerminalRestoredAndTheFarewellLast) {
    DoorProcess door({"--graphics", "256", "--seed", "4660"}, scratch_);
    // Ten frames, however long a loaded or sanitized build takes for them.
    door.converse(30'000ms, 11);
    door.type("\x1B");
    EXPECT_EQ(door.exitWithin(1000ms), 0);
    EXPECT_TRUE(door.seen.starts_with(kHidesCursor));
    EXPECT_TRUE(door.seen.ends_with(ending()));
    EXPECT_EQ(countOf(door.seen, testing_tools::shippedBoard().farewell), 1u);
    // Frames went out, each with its report request, after the probe's.
    EXPECT_GE(countOf(door.seen, kReportRequest), 11u);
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

TEST_F(DoorProgramTest, TelnetOpensWithItsNegotiationAndEndsOnEscAndAKeyAfterTheFarewell) {
    DoorProcess door({"--telnet", "--graphics", "256"}, scratch_);
    door.converse(1500ms);
    door.type("\x1B");
    // The farewell stays until the caller presses a key.
    EXPECT_EQ(door.exitWithin(1500ms), std::nullopt);
    EXPECT_TRUE(door.seen.ends_with(ending())) << tail(door.seen);
    door.type(" ");
    EXPECT_EQ(door.exitWithin(1000ms), 0);
    EXPECT_TRUE(door.seen.starts_with(telnetGreeting()));
    EXPECT_TRUE(door.seen.ends_with(ending())) << tail(door.seen);
}

TEST_F(DoorProgramTest, AFloodOfInputItHasNoUseForIsReadInFixedMemory) {
    DoorProcess door({"--telnet", "--graphics", "16", "--no-pause"}, scratch_);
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
    DoorProcess door({"--dropfile", drop.string(), "--graphics", "16", "--no-pause"}, scratch_);
    EXPECT_EQ(door.exitWithin(3000ms), 0);
    // After the probe's first round (whose device attributes request ends it; a door writing
    // UTF-8 asks for a second report there).
    EXPECT_EQ(countOf(door.seen.substr(door.seen.find("\x1B[c")), kReportRequest), 2u)
        << "one frame's and the last one's";
    EXPECT_TRUE(door.seen.ends_with(ending()));
}

// ENiGMA's DOOR32.SYS: comm type 2 with handle -1 for a door on standard streams, node 20. The
// caller sees only the intro and the farewell on node 20, which stays until the pause is over;
// what the door has to say goes to the log beside the drop file.
TEST_F(DoorProgramTest, ADropFileOnStandardStreamsLogsBesideItAndPausesAfterTheFarewell) {
    const fs::path node = scratch_ / "node20";
    fs::create_directories(node);
    const fs::path drop = node / "door32.sys";
    std::ofstream(drop)
        << "2\r\n-1\r\n115200\r\nBBS\r\n1\r\nAda\r\n\x1B]0;ada\a\r\n90\r\n1\r\n1\r\n20\r\n";
    ScriptedSyncterm syncterm({});
    DoorProcess door({"--dropfile", drop.string(), "--seconds", "2", "--graphics", "16", "--mute"},
                     scratch_, &syncterm);
    const auto start = SteadyClock::now();
    const std::optional<int> status = door.exitWithin(20'000ms);
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(door.err, "");
    const std::string farewell = farewellOnNode(testing_tools::shippedBoard().farewell, 20);
    EXPECT_NE(farewell.find("node #20: "), std::string::npos);
    EXPECT_TRUE(door.seen.ends_with(ending(farewell))) << tail(door.seen);
    // Two seconds of intro, then five of farewell.
    EXPECT_GE(took, 6500ms) << "the pause after the farewell";
    const std::string log = readFile(node / "tav0lin-door.log");
    SCOPED_TRACE(log);
    EXPECT_EQ(countOf(log, "\n"), 2u);
    EXPECT_EQ(countOf(log, " node 20 ["), 2u);
    EXPECT_NE(log.find("] tav0lin-door: start: tav0lin-door "), std::string::npos);
    EXPECT_NE(log.find("; node 20, user '\\x1B]0;ada\\x07', 1 minute left; SyncTERM 1.10a, "
                       "80x25; 16 colours\n"),
              std::string::npos);
    EXPECT_NE(log.find("] tav0lin-door: end: time up; 16 colours, link "), std::string::npos);
}

// A caller whose BBS says the terminal has no ANSI gets no query and no picture, which would show
// as garbage there, only the farewell.
TEST_F(DoorProgramTest, AnAsciiCallerGetsTheFarewellAlone) {
    const fs::path drop = scratch_ / "door32.sys";
    std::ofstream(drop) << "0\r\n-1\r\n0\r\nBBS\r\n1\r\nAda\r\nada\r\n90\r\n30\r\n0\r\n4\r\n";
    DoorProcess door({"--dropfile", drop.string(), "--no-pause"}, scratch_);
    EXPECT_EQ(door.exitWithin(3000ms), 0);
    EXPECT_EQ(door.seen, farewellOnNode(testing_tools::shippedBoard().farewell, 4));
    EXPECT_EQ(door.err, "");
    EXPECT_NE(readFile(scratch_ / "tav0lin-door.log")
                  .find("; node 4, user 'ada', 30 minutes left; ASCII (the drop file's emulation); "
                        "the farewell only\n"),
              std::string::npos);
}

// A slow terminal answers each query long after it was asked, and the caller pressed Esc while
// the door was still asking what it shows: every answer it owes is read before the door ends,
// so none reaches the BBS's menu as keys.
TEST_F(DoorProgramTest, LateAnswersAreReadBeforeTheDoorEnds) {
    ScriptedSyncterm syncterm({});
    DoorProcess door({"--graphics", "16", "--seed", "4660"}, scratch_, &syncterm, 400ms);
    door.type("\x1B");
    EXPECT_EQ(door.exitWithin(5000ms), 0);
    // Whatever the terminal still had to say arrives now.
    const auto settled = SteadyClock::now() + 1000ms;
    while (SteadyClock::now() < settled) {
        door.converse(10ms);
    }
    EXPECT_TRUE(door.seen.ends_with(ending())) << tail(door.seen);
    EXPECT_EQ(door.leftForTheBbs(), "");
    EXPECT_EQ(door.err, "");
}

// With a drop file the door was started by a BBS, which may show its standard error to the
// caller: a refusal goes to the log beside the drop file (or --log's), one stamped line.
TEST_F(DoorProgramTest, UnusableArgumentsAndDropFilesFailWithOneLine) {
    const fs::path fifo = scratch_ / "fifo.sys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dropFile = [this](const std::string& name, int descriptor) {
        const fs::path drop = scratch_ / name;
        std::ofstream(drop) << "2\r\n"
                            << descriptor
                            << "\r\n38400\r\ntav0lin\r\n1\r\nAda\r\nada\r\n90\r\n30\r\n1\r\n1\r\n";
        return drop.string();
    };
    // Inherited by the door: a socket that listens, where a caller's connection should be.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const fs::path log = scratch_ / "tav0lin-door.log";
    const fs::path ownLog = scratch_ / "own.log";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        // The line's end in the log, where the door logs; `err` is then empty.
        std::string logged;
        fs::path logFile = {};
    };
    const Case cases[] = {
        {{"--graphics", "ascii"},
         2,
         "tav0lin-door: --graphics takes auto, jxl, jxl-lossless, sixel, truecolor, 256 or 16, not "
         "'ascii'; see 'tav0lin-door --help'\n",
         ""},
        {{"--seconds", "0"},
         2,
         "tav0lin-door: --seconds takes a number 1..86400, not '0'; see 'tav0lin-door --help'\n",
         ""},
        {{"--node"}, 2, "tav0lin-door: unknown option '--node'; see 'tav0lin-door --help'\n", ""},
        {{"--log", scratch_.string()},
         1,
         "tav0lin-door: cannot open the log '" + scratch_.string() + "': Is a directory\n",
         ""},
        {{"--dropfile", (scratch_ / "missing.sys").string()},
         1,
         "",
         "] tav0lin-door: cannot open DOOR32.SYS '" + (scratch_ / "missing.sys").string() +
             "': No such file or directory\n",
         log},
        {{"--dropfile", dropFile("closed.sys", 999)},
         1,
         "",
         "] tav0lin-door: DOOR32.SYS line 2: descriptor 999 is not open (Bad file descriptor)\n",
         log},
        {{"--dropfile", dropFile("listening.sys", listening), "--log", ownLog.string()},
         1,
         "",
         " node 1 [",
         ownLog},
        {{"--dropfile", dropFile("listening.sys", listening), "--log", ownLog.string()},
         1,
         "",
         "] tav0lin-door: DOOR32.SYS line 2: descriptor " + std::to_string(listening) +
             " is a listening socket, not a caller's connection\n",
         ownLog},
        // No writer ever comes: refused at once rather than waited for.
        {{"--dropfile", fifo.string()},
         1,
         "",
         "] tav0lin-door: DOOR32.SYS '" + fifo.string() + "' is not a regular file\n",
         log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove(log);
        fs::remove(ownLog);
        DoorProcess door(c.args, scratch_);
        EXPECT_EQ(door.exitWithin(3000ms), c.status);
        EXPECT_TRUE(door.seen.empty());
        EXPECT_EQ(door.err, c.err);
        if (!c.logged.empty()) {
            const std::string written = readFile(c.logFile);
            EXPECT_EQ(countOf(written, "\n"), 1u) << written;
            EXPECT_NE(written.find(c.logged), std::string::npos) << written;
        }
    }
    ::close(listening);
}

// The music a SyncTERM caller hears, with the board's cache in the test's own folder: the
// first door renders the tune, the others find it there.
class DoorMusicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = freshScratchFolder("door-music");
        boardCache_ = scratch_ / "board";
        if (const char* before = std::getenv("XDG_CACHE_HOME")) {
            cacheBefore_ = before;
        }
        ::setenv("XDG_CACHE_HOME", boardCache_.c_str(), 1);
    }
    void TearDown() override {
        if (cacheBefore_) {
            ::setenv("XDG_CACHE_HOME", cacheBefore_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        fs::remove_all(scratch_);
    }

    // The door until `frames` frames have been sent (a first door also renders the tune, slowly
    // in a sanitized build), then ended by Esc or, with `hangUp`, by SIGHUP.
    std::string run(ScriptedTerminal* terminal, std::vector<std::string> args, int frames = 3,
                    bool hangUp = false) {
        args.insert(args.end(), {"--graphics", "16", "--seed", "4660"});
        DoorProcess door(args, scratch_, terminal);
        // The probe's report request, then one per frame.
        door.converse(120'000ms, static_cast<std::size_t>(frames) + 1);
        if (hangUp) {
            door.signal(SIGHUP);
        } else {
            door.type("\x1B");
        }
        EXPECT_EQ(door.exitWithin(5000ms), 0);
        EXPECT_EQ(door.err, "");
        EXPECT_EQ(countOf(door.seen, testing_tools::shippedBoard().farewell), hangUp ? 0u : 1u);
        return door.seen;
    }

    static std::vector<std::string> commandsIn(std::string_view bytes) {
        std::vector<std::string> commands;
        for (std::string& body : testing::synctermStrings(bytes)) {
            EXPECT_EQ(testing::checkSynctermString(body), "") << body.substr(0, 60);
            // A store's contents are checked where it is read.
            if (body.starts_with("SyncTERM:C;S;")) {
                body = body.substr(0, body.find(';', 13));
            }
            commands.push_back(body);
        }
        return commands;
    }

    fs::path scratch_;
    fs::path boardCache_;
    std::optional<std::string> cacheBefore_;
};

TEST_F(DoorMusicTest, TheTuneIsStoredOnceStartsWithTheFirstFrameAndFadesOnEsc) {
    ScriptedSyncterm syncterm({});
    const std::string first = run(&syncterm, {});
    const std::vector<std::string> probe = {"SyncTERM:VER", "SyncTERM:Q;libsndfile",
                                            "SyncTERM:Q;libsndfileFormat;32;100"};
    std::vector<std::string> expected = probe;
    const std::vector<std::string> play = {
        "SyncTERM:A;Volume;C=2;V=100",
        "SyncTERM:A;Load;S=0;tav0lin-intro.opus",
        "SyncTERM:A;Load;S=1;tav0lin-loop.opus",
        "SyncTERM:A;Queue;C=2;S=0",
        "SyncTERM:A;Queue;C=2;S=1;L",
        "SyncTERM:A;Flush;C=2;O=250",
    };
    expected.insert(expected.end(),
                    {"SyncTERM:C;L;tav0lin-intro.opus", "SyncTERM:C;L;tav0lin-loop.opus",
                     "SyncTERM:C;S;tav0lin-intro.opus", "SyncTERM:C;S;tav0lin-loop.opus"});
    expected.insert(expected.end(), play.begin(), play.end());
    EXPECT_EQ(commandsIn(first), expected);
    // Both files arrived whole, as files SyncTERM's libsndfile decodes.
    ASSERT_EQ(syncterm.cache.size(), 2u);
    for (const auto& [name, contents] : syncterm.cache) {
        const auto sound = testing::decodeOpus(contents);
        ASSERT_TRUE(sound) << name;
        EXPECT_GT(sound->samples.size(), 2u * 48'000 * 7) << name << ": seconds of music";
    }
    // The music is queued before the first frame's report request (the probe's come before its
    // first round's device attributes request), and faded out after the last frame, before the
    // farewell.
    const std::size_t firstFrame = first.find(kReportRequest, first.find("\x1B[c"));
    EXPECT_LT(first.find("SyncTERM:A;Queue;C=2;S=1;L"), firstFrame);
    const std::size_t fade = first.find("SyncTERM:A;Flush");
    EXPECT_GT(fade,
              first.rfind(kReportRequest, first.find(testing_tools::shippedBoard().farewell)));
    EXPECT_LT(fade, first.find(testing_tools::shippedBoard().farewell));
    // The board kept one file, which the next door reads instead of rendering.
    const fs::path board = boardCache_ / "tav0lin";
    EXPECT_EQ(fs::status(board).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_EQ(std::distance(fs::directory_iterator(board), fs::directory_iterator()), 1);
    const fs::path kept = fs::directory_iterator(board)->path();
    const auto keptAt = fs::last_write_time(kept);

    // The second call finds both parts in the terminal's cache: no audio bytes go out, only
    // the commands that play them. It hangs up, and nothing follows.
    const std::string second = run(&syncterm, {}, 3, true);
    expected = probe;
    expected.insert(expected.end(),
                    {"SyncTERM:C;L;tav0lin-intro.opus", "SyncTERM:C;L;tav0lin-loop.opus"});
    expected.insert(expected.end(), play.begin(), play.end() - 1);
    EXPECT_EQ(commandsIn(second), expected);
    EXPECT_EQ(syncterm.stores, 2);
    EXPECT_EQ(fs::last_write_time(kept), keptAt);

    // A part whose sum differs is sent again, the other is not.
    syncterm.cache.begin()->second.push_back(0);
    const std::string third = run(&syncterm, {});
    EXPECT_EQ(countOf(third, "SyncTERM:C;S;"), 1u);
    EXPECT_EQ(syncterm.stores, 3);
}

// Doors started at once on three nodes, the board's cache empty: one makes the tune, the others
// wait for its file, and every caller hears it.
TEST_F(DoorMusicTest, DoorsStartedAtOnceOnManyNodesMakeTheTuneOnce) {
    constexpr std::uint32_t kNodes = 3;
    const fs::path board = boardCache_ / "tav0lin";
    fs::create_directories(board);
    fs::permissions(board, fs::perms::owner_all);
    testing::TunesMadeIn tunesMade(board);
    ASSERT_TRUE(tunesMade.watching());
    std::deque<ScriptedSyncterm> terminals;
    std::vector<std::unique_ptr<DoorProcess>> doors;
    for (std::uint32_t node = 1; node <= kNodes; ++node) {
        const fs::path folder = scratch_ / ("node" + std::to_string(node));
        fs::create_directories(folder);
        std::ofstream(folder / "door32.sys")
            << "0\r\n0\r\n38400\r\nBBS\r\n1\r\nAda\r\nada\r\n90\r\n30\r\n1\r\n"
            << node << "\r\n";
        terminals.emplace_back(ScriptedSyncterm::Sound{});
        doors.push_back(std::make_unique<DoorProcess>(
            std::vector<std::string>{"--dropfile", (folder / "door32.sys").string(), "--graphics",
                                     "16", "--seed", "4660", "--no-pause"},
            folder, &terminals.back()));
    }
    // Each terminal is read in turn until every door has sent the probe's report request and
    // three frames' (the first door renders meanwhile, slowly in a sanitized build).
    const auto until = SteadyClock::now() + 120'000ms;
    const auto framesShown = [&] {
        return std::all_of(doors.begin(), doors.end(), [](const auto& door) {
            return countOf(door->seen, kReportRequest) >= 4;
        });
    };
    while (!framesShown() && SteadyClock::now() < until) {
        for (auto& door : doors) {
            door->converse(10ms, 4);
        }
    }
    for (std::uint32_t node = 1; node <= kNodes; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        DoorProcess& door = *doors[node - 1];
        door.type("\x1B");
        EXPECT_EQ(door.exitWithin(5000ms), 0);
        EXPECT_EQ(countOf(door.seen, "SyncTERM:A;Queue;C=2;S=1;L"), 1u) << "the loop plays";
        EXPECT_EQ(terminals[node - 1].cache.size(), 2u);
        const std::string log =
            readFile(scratch_ / ("node" + std::to_string(node)) / "tav0lin-door.log");
        EXPECT_EQ(countOf(log, "\n"), 2u) << "the start and the end, no note: " << log;
    }
    EXPECT_EQ(tunesMade.count(), 1u) << "one door made the tune";
    ASSERT_EQ(std::distance(fs::directory_iterator(board), fs::directory_iterator()), 1)
        << "one file, no lock left";
}

TEST_F(DoorMusicTest, OtherTerminalsAndMuteGetNoSound) {
    struct Case {
        const char* name;
        std::optional<ScriptedSyncterm::Sound> syncterm;
        std::vector<std::string> args;
        // Whether the door asks SyncTERM about libsndfile at all.
        bool asked;
    };
    const Case cases[] = {
        {"SyncTERM without libsndfile", ScriptedSyncterm::Sound{false, false}, {}, true},
        {"SyncTERM whose libsndfile lacks Opus", ScriptedSyncterm::Sound{true, false}, {}, true},
        {"SyncTERM that does not know the queries",
         ScriptedSyncterm::Sound{std::nullopt, std::nullopt},
         {},
         true},
        {"--mute", ScriptedSyncterm::Sound{}, {"--mute"}, false},
        {"a terminal that answers only cursor reports", std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScriptedSyncterm> syncterm;
        if (c.syncterm) {
            syncterm.emplace(*c.syncterm);
        }
        const std::string seen = run(syncterm ? &*syncterm : nullptr, c.args);
        EXPECT_EQ(countOf(seen, "SyncTERM:A;"), 0u);
        EXPECT_EQ(countOf(seen, "SyncTERM:C;"), 0u);
        EXPECT_EQ(countOf(seen, "SyncTERM:Q;libsndfile"), c.asked ? 2u : 0u);
    }
}

}  // namespace
}  // namespace tav0lin::door
