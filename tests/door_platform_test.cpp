#include "door/program/terminal_platform.h"
#include "tests/shipped_board.h"
#include "tests/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "console/stop_signals.h"
#include "door/music/syncterm_music.h"
#include "door/music/tune_cache.h"
#include "door/program/caller_link.h"
#include "door/program/connection.h"
#include "door_fakes.h"
#include "driver/intro.h"

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::countOf;
using testing::SocketPair;
using testing::StandInEncoder;
using testing::StandInProtocol;

constexpr std::uint16_t kSeed = 4660;
constexpr std::string_view kReport = "\x1B[12;40R";
// As xterm's ctlseqs spell them: DSR's cursor-position request; DECTCEM reset; SGR 0;40, ED 2 and
// CUP; SGR 0, ED 2, CUP and DECTCEM set; CAN.
constexpr std::string_view kReportRequest = "\x1B[6n";
constexpr std::string_view kHidesCursor = "\x1B[?25l";
constexpr std::string_view kClearsScreen = "\x1B[0;40m\x1B[2J\x1B[H";
constexpr std::string_view kRestoresScreen = "\x1B[0m\x1B[2J\x1B[H\x1B[?25h";
constexpr std::string_view kCancelsString = "\x18";

// What the door did, from its own thread.
struct DoorRun {
    std::optional<std::string> failure;
    CallerGone gone = CallerGone::kStillThere;
    IntroEnding ending = IntroEnding::kNotEnded;
    std::uint64_t framesMade = 0;
    std::uint64_t framesSent = 0;
    std::uint64_t framesDropped = 0;
    int palettesSet = 0;
    std::string wordsName;
    int inFlightAtEnd = 0;
    // The one field read while the door still runs, hence atomic. It is set last, so whoever sees
    // it true also sees the other fields filled in.
    std::atomic<bool> done = false;
    SteadyTime endedAt{};
};

void runDoor(int descriptor, TerminalPlatformSettings settings, std::size_t frameBytes,
             DoorRun& run) {
    CallerLink link(descriptor, descriptor);
    StandInProtocol protocol;
    StandInEncoder encoder(frameBytes);
    CallerConnection connection(link, protocol, encoder.largestFrameBytes());
    TerminalPlatform platform(connection, settings);
    platform.open();
    platform.useEncoder(encoder);
    Intro intro(platform, testing_tools::shippedBoard(), kSeed);
    run.failure = runIntro(intro, [&platform](SteadyTime until) { platform.waitUntil(until); });
    run.gone = platform.callerGone();
    run.ending = platform.introEnding();
    run.framesMade = intro.framesMade();
    run.framesSent = platform.flow().framesSent();
    run.framesDropped = platform.flow().framesDropped();
    run.palettesSet = encoder.palettesSet;
    run.wordsName = encoder.name;
    run.inFlightAtEnd = platform.flow().inFlight();
    run.endedAt = SteadyClock::now();
    run.done = true;
}

// What the scripted terminal does, in milliseconds from the start.
struct TerminalScript {
    // Answers each report request at once, or in batches this far apart.
    std::optional<milliseconds> answerEvery;
    bool answers = true;
    std::optional<milliseconds> escapeAt;
    std::optional<milliseconds> hangUpAt;
    std::optional<milliseconds> sighupAt;
    // Bytes the terminal's keys send besides, at the start.
    std::string typed;
    // Reads no faster than this, as a slow line delivers; from this time on, not at all.
    std::optional<std::size_t> bytesPerSecond;
    std::optional<milliseconds> stopReadingAt;
};

struct TerminalSaw {
    std::string bytes;
    // The highest number of report requests read but not yet answered, which shows how many frames
    // the door let run ahead.
    std::size_t mostUnanswered = 0;
    // When the terminal hung up or sent its signal.
    std::optional<SteadyTime> hungUpAt;
};

class DoorPlatformTest : public ::testing::Test {
  protected:
    // Runs the door against the script until it ends (10 s at most) and reads all it sent.
    TerminalSaw talk(const TerminalScript& script, TerminalPlatformSettings settings = {},
                     std::size_t frameBytes = 64) {
        std::thread door(runDoor, sockets_.door, settings, frameBytes, std::ref(run_));
        TerminalSaw saw;
        const SteadyTime start = SteadyClock::now();
        std::size_t requests = 0;
        std::size_t answered = 0;
        std::size_t scanned = 0;
        SteadyTime lastBatch = start;
        bool escaped = false;
        if (!script.typed.empty()) {
            EXPECT_EQ(::write(sockets_.terminal, script.typed.data(), script.typed.size()),
                      static_cast<ssize_t>(script.typed.size()));
        }
        while (!run_.done && SteadyClock::now() - start < 10s) {
            const auto elapsed = SteadyClock::now() - start;
            if (script.hangUpAt && !saw.hungUpAt && elapsed >= *script.hangUpAt) {
                sockets_.closeTerminal();
                saw.hungUpAt = SteadyClock::now();
            }
            if (script.sighupAt && !saw.hungUpAt && elapsed >= *script.sighupAt) {
                std::raise(SIGHUP);
                saw.hungUpAt = SteadyClock::now();
            }
            if (sockets_.terminal < 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (script.escapeAt && !escaped && elapsed >= *script.escapeAt) {
                EXPECT_EQ(::write(sockets_.terminal, "\x1B", 1), 1);
                escaped = true;
            }
            std::size_t allowed = std::numeric_limits<std::size_t>::max();
            if (script.bytesPerSecond) {
                const auto due =
                    static_cast<std::size_t>(static_cast<double>(*script.bytesPerSecond) *
                                             std::chrono::duration<double>(elapsed).count());
                allowed = due - std::min(due, saw.bytes.size());
            }
            if (script.stopReadingAt && elapsed >= *script.stopReadingAt) {
                allowed = 0;
            }
            if (allowed > 0) {
                readWhatCame(saw, 10ms, allowed);
            } else {
                std::this_thread::sleep_for(10ms);
            }
            for (std::size_t at = saw.bytes.find(kReportRequest, scanned); at != std::string::npos;
                 at = saw.bytes.find(kReportRequest, at + 1)) {
                ++requests;
                scanned = at + 1;
            }
            saw.mostUnanswered = std::max(saw.mostUnanswered, requests - answered);
            const bool batchDue =
                !script.answerEvery || SteadyClock::now() - lastBatch >= *script.answerEvery;
            if (script.answers && batchDue) {
                for (; answered < requests; ++answered) {
                    EXPECT_EQ(::write(sockets_.terminal, kReport.data(), kReport.size()),
                              static_cast<ssize_t>(kReport.size()));
                }
                lastBatch = SteadyClock::now();
            }
        }
        door.join();
        if (sockets_.terminal >= 0) {
            readWhatCame(saw, 0ms);
        }
        return saw;
    }

    void readWhatCame(TerminalSaw& saw, milliseconds wait,
                      std::size_t most = std::numeric_limits<std::size_t>::max()) const {
        pollfd in{sockets_.terminal, POLLIN, 0};
        char chunk[65536];
        while (most > 0 && ::poll(&in, 1, static_cast<int>(wait.count())) > 0) {
            const ssize_t got = ::read(sockets_.terminal, chunk, std::min(sizeof chunk, most));
            if (got <= 0) {
                return;
            }
            saw.bytes.append(chunk, static_cast<std::size_t>(got));
            most -= static_cast<std::size_t>(got);
            wait = 0ms;
        }
    }

    SocketPair sockets_;
    DoorRun run_;
    // Built before the test body runs. Unhandled, the SIGHUP and SIGTERM raised below would end
    // the whole test program and not just the door.
    StopSignals signals_;
};

std::string farewellEnding() {
    return std::string(StandInEncoder::kModesOff) + std::string(kRestoresScreen) +
           std::string(testing_tools::shippedBoard().farewell);
}

TEST_F(DoorPlatformTest, ALoneEscEndsTheIntroWithTheTerminalRestoredAndTheFarewell) {
    TerminalScript script;
    script.escapeAt = 500ms;
    const TerminalSaw saw = talk(script);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_EQ(run_.gone, CallerGone::kStillThere);
    EXPECT_EQ(run_.ending, IntroEnding::kEsc);
    const std::string opening = "<hello>" + std::string(kHidesCursor) +
                                std::string(StandInEncoder::kModesOn) + std::string(kClearsScreen);
    EXPECT_TRUE(saw.bytes.starts_with(opening));
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
    EXPECT_EQ(countOf(saw.bytes, testing_tools::shippedBoard().farewell), 1u);
    // About 35 frames a second for half a second, each acknowledged at once: hardly any dropped
    // (a busy machine may hold the answer back past a frame).
    EXPECT_GE(run_.framesMade, 12u);
    EXPECT_LT(run_.framesDropped * 4, run_.framesMade);
    EXPECT_EQ(countOf(saw.bytes, "<frame>"), run_.framesSent);
    EXPECT_EQ(countOf(saw.bytes, kReportRequest), run_.framesSent);
    EXPECT_EQ(run_.palettesSet, 1);
    // The intro's words reach the encoder, for a text form to show.
    EXPECT_EQ(run_.wordsName, "tav0lin");
    // The last frames' reports were read before the farewell, not left for the BBS to take as
    // keys.
    EXPECT_EQ(run_.inFlightAtEnd, 0);
    EXPECT_LE(saw.mostUnanswered, static_cast<std::size_t>(kMaxFramesInFlight));
}

TEST_F(DoorPlatformTest, KeysOtherThanEscDoNotEndIt) {
    // Typed text, Enter, Ctrl+C and an ESC that starts a sequence: none is the Esc key.
    TerminalScript script;
    script.escapeAt = 400ms;
    // Sent in a single write, so the ESC is followed at once by the rest of the cursor-up
    // sequence.
    script.typed = "hello\r\x03\x1B[A";
    const TerminalSaw saw = talk(script);
    EXPECT_TRUE(run_.done);
    // 400 ms at 35 frames a second make about 14 frames; had one of the typed bytes ended the
    // intro at the start, there would be far fewer than 10.
    EXPECT_GE(run_.framesMade, 10u);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

TEST_F(DoorPlatformTest, ASlowTerminalGetsAtMostTwoFramesAheadAndTheRestAreDropped) {
    TerminalScript script;
    // About three batches fit into the second before Esc. With two frames in flight, some 2 + 3 *
    // 2 = 8 frames go out of about 35 due, which is why more are dropped than sent.
    script.answerEvery = 300ms;
    script.escapeAt = 1000ms;
    const TerminalSaw saw = talk(script);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(saw.mostUnanswered, static_cast<std::size_t>(kMaxFramesInFlight));
    EXPECT_GT(run_.framesDropped, run_.framesSent);
    // Frames missed while the door waited are gone through without being presented at all.
    EXPECT_LE(run_.framesSent + run_.framesDropped, run_.framesMade);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

TEST_F(DoorPlatformTest, TheDeadlineEndsTheIntroAsEscWould) {
    const SteadyTime start = SteadyClock::now();
    TerminalPlatformSettings settings;
    settings.deadline = start + 400ms;
    const TerminalSaw saw = talk({}, settings);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_GE(run_.endedAt - start, 400ms);
    EXPECT_LT(run_.endedAt - start, 1000ms);
    EXPECT_EQ(run_.ending, IntroEnding::kTimeUp);
    // The frame grid from the start: 35 frames a second for 0.4 s, give or take the first.
    EXPECT_GE(run_.framesMade, 13u);
    EXPECT_LE(run_.framesMade, 16u);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

TEST_F(DoorPlatformTest, AnEscJustBeforeTheDeadlineIsTheEndingThoughTheFarewellOutlastsIt) {
    const SteadyTime start = SteadyClock::now();
    TerminalPlatformSettings settings;
    settings.deadline = start + 500ms;
    TerminalScript script;
    // The Esc is read 100 ms after it came, well before the deadline; the line carries the large
    // frames so slowly that the last reports and the farewell still go out when it passes.
    script.escapeAt = 300ms;
    script.bytesPerSecond = 200'000;
    const TerminalSaw saw = talk(script, settings, 100'000);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_GT(run_.endedAt - start, 600ms) << "the farewell ended before the deadline";
    EXPECT_EQ(run_.ending, IntroEnding::kEsc);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

TEST_F(DoorPlatformTest, ATerminalThatStopsAnsweringIsGivenUpSilently) {
    const SteadyTime start = SteadyClock::now();
    TerminalScript script;
    script.answers = false;
    TerminalPlatformSettings settings;
    settings.answerTimeout = 300ms;
    const TerminalSaw saw = talk(script, settings);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.gone, CallerGone::kNoAnswer);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_LT(run_.endedAt - start, 1000ms);
    EXPECT_EQ(run_.framesSent, static_cast<std::uint64_t>(kMaxFramesInFlight));
    EXPECT_EQ(countOf(saw.bytes, testing_tools::shippedBoard().farewell), 0u);
    EXPECT_EQ(countOf(saw.bytes, kRestoresScreen), 0u);
}

// Frames that take a slow line longer than the answer timeout to carry: the caller is still
// reading them, so it is not given up, and it gets fewer frames.
TEST_F(DoorPlatformTest, ACallerStillReadingIsNotGivenUpHoweverSlowItsLine) {
    constexpr std::size_t kFrameBytes = 60'000;
    sockets_.useSlowLineTcp();
    ASSERT_GE(sockets_.door, 0);
    TerminalScript script;
    script.bytesPerSecond = 100'000;
    script.escapeAt = 2500ms;
    TerminalPlatformSettings settings;
    settings.answerTimeout = 300ms;
    const TerminalSaw saw = talk(script, settings, kFrameBytes);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.gone, CallerGone::kStillThere);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
    // Each frame takes the line 0.6 s: a handful of the intro's 35 a second.
    EXPECT_GE(run_.framesSent, 3u);
    EXPECT_GT(run_.framesDropped, 10 * run_.framesSent);
}

// A caller whose terminal takes nothing more is given up once the link's bytes have stood still
// for the timeout and the time the slowest reader would take for what its buffers took (here
// some 32 KB: 4 s).
TEST_F(DoorPlatformTest, ACallerThatStopsReadingIsGivenUpSilently) {
    sockets_.useSlowLineTcp();
    ASSERT_GE(sockets_.door, 0);
    TerminalScript script;
    script.stopReadingAt = 200ms;
    TerminalPlatformSettings settings;
    settings.answerTimeout = 300ms;
    const SteadyTime start = SteadyClock::now();
    const TerminalSaw saw = talk(script, settings, 60'000);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.gone, CallerGone::kNoAnswer);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_LT(run_.endedAt - start, 8s);
    EXPECT_EQ(countOf(saw.bytes, testing_tools::shippedBoard().farewell), 0u);
}

TEST_F(DoorPlatformTest, HangingUpEndsTheDoorWithinASecondSilently) {
    TerminalScript script;
    script.hangUpAt = 300ms;
    const TerminalSaw saw = talk(script);
    ASSERT_TRUE(run_.done);
    // Must hold before the time is dereferenced below.
    ASSERT_TRUE(saw.hungUpAt);
    EXPECT_EQ(run_.gone, CallerGone::kCarrierLost);
    EXPECT_EQ(run_.failure, std::nullopt);
    EXPECT_LT(run_.endedAt - *saw.hungUpAt, 1s);
}

TEST_F(DoorPlatformTest, SighupIsACarrierLossEvenWithTheSocketOpen) {
    TerminalScript script;
    script.sighupAt = 300ms;
    const TerminalSaw saw = talk(script);
    ASSERT_TRUE(run_.done);
    ASSERT_TRUE(saw.hungUpAt);
    EXPECT_EQ(run_.gone, CallerGone::kCarrierLost);
    EXPECT_LT(run_.endedAt - *saw.hungUpAt, 1s);
    // The socket could still carry the farewell, but after SIGHUP the caller counts as gone and
    // gets none.
    EXPECT_EQ(countOf(saw.bytes, testing_tools::shippedBoard().farewell), 0u);
}

// Another door holds the tune's lock and never lets go: the caller waiting for it is not held
// past an Esc, the time limit or a hang-up, whatever the lock's own bound.
struct TuneWaitCase {
    const char* what;
    std::optional<milliseconds> escapeAt;
    std::optional<milliseconds> hangUpAt;
    bool timeLimit;
    CallerGone gone;
};

class DoorTuneWaitTest : public DoorPlatformTest,
                         public ::testing::WithParamInterface<TuneWaitCase> {};

TEST_P(DoorTuneWaitTest, EndsWithTheCall) {
    struct HeldElsewhere final : TuneSource {
        std::filesystem::path folder;
        int lock = -1;
        TuneOutcome encodedTune(std::span<const std::uint8_t> module, TuneWait& wait) override {
            const auto lockFile = folder / ("." + tuneFileName(module) + ".lock");
            lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::flock(lock, LOCK_EX), 0);
            return BoardTuneCache(folder, {.node = 2, .wait = 20s}).encodedTune(module, wait);
        }
    } tunes;
    const TuneWaitCase& c = GetParam();
    tunes.folder = testing_tools::freshScratchFolder("door-tune-wait");
    TerminalPlatformSettings settings;
    settings.tunes = &tunes;
    const SteadyTime start = SteadyClock::now();
    if (c.timeLimit) {
        settings.deadline = start + 300ms;
    }
    TerminalScript script;
    script.escapeAt = c.escapeAt;
    script.hangUpAt = c.hangUpAt;
    const TerminalSaw saw = talk(script, settings);
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.gone, c.gone);
    EXPECT_LT(run_.endedAt - start, 3s) << "not the lock's 20 s";
    EXPECT_EQ(saw.bytes.ends_with(farewellEnding()), c.gone == CallerGone::kStillThere);
    ::close(tunes.lock);
    std::filesystem::remove_all(tunes.folder);
}

INSTANTIATE_TEST_SUITE_P(
    EscTimeLimitHangUp, DoorTuneWaitTest,
    ::testing::Values(TuneWaitCase{"Esc", 300ms, std::nullopt, false, CallerGone::kStillThere},
                      TuneWaitCase{"TimeLimit", std::nullopt, std::nullopt, true,
                                   CallerGone::kStillThere},
                      TuneWaitCase{"HangUp", std::nullopt, 300ms, false, CallerGone::kCarrierLost}),
    [](const ::testing::TestParamInfo<TuneWaitCase>& tested) { return tested.param.what; });

TEST_F(DoorPlatformTest, SigtermEndsWithTheFarewell) {
    std::thread stopper([] {
        std::this_thread::sleep_for(300ms);
        ::kill(::getpid(), SIGTERM);
    });
    const TerminalSaw saw = talk({});
    stopper.join();
    ASSERT_TRUE(run_.done);
    EXPECT_EQ(run_.gone, CallerGone::kStillThere);
    EXPECT_EQ(run_.ending, IntroEnding::kStopSignal);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

TEST_F(DoorPlatformTest, AnEscDuringTheTunesStoreDiscardsItAndNothingPlays) {
    // A tune far larger than the socket holds, so the store is still going when Esc comes.
    struct LargeTune final : TuneSource {
        TuneOutcome encodedTune(std::span<const std::uint8_t>, TuneWait&) override {
            EncodedTune tune;
            tune.loop.assign(4'000'000, 0);
            return {tune, {}};
        }
    } tunes;
    TerminalPlatformSettings settings;
    settings.tunes = &tunes;
    std::thread door(runDoor, sockets_.door, settings, std::size_t{64}, std::ref(run_));
    TerminalSaw saw;
    const SteadyTime start = SteadyClock::now();
    // The listing gets no answer here; once it has waited its time the store begins, and this
    // terminal stops reading.
    while (saw.bytes.find("SyncTERM:C;S;") == std::string::npos &&
           SteadyClock::now() - start < 10s) {
        pollfd in{sockets_.terminal, POLLIN, 0};
        char chunk[4096];
        if (::poll(&in, 1, 10) > 0) {
            const ssize_t got = ::read(sockets_.terminal, chunk, sizeof chunk);
            ASSERT_GT(got, 0);
            saw.bytes.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ASSERT_NE(saw.bytes.find("SyncTERM:C;S;"), std::string::npos);
    EXPECT_EQ(::write(sockets_.terminal, "\x1B", 1), 1);
    // Still not reading for a while: the Esc is taken as the key while the store waits.
    std::this_thread::sleep_for(500ms);
    std::size_t answered = 0;
    while (!run_.done && SteadyClock::now() - start < 20s) {
        readWhatCame(saw, 10ms);
        for (; answered < countOf(saw.bytes, kReportRequest); ++answered) {
            EXPECT_EQ(::write(sockets_.terminal, kReport.data(), kReport.size()),
                      static_cast<ssize_t>(kReport.size()));
        }
    }
    door.join();
    readWhatCame(saw, 0ms);
    const std::size_t store = saw.bytes.find("SyncTERM:C;S;");
    // Cut short, never terminated: the CAN after it discards it in the terminal.
    EXPECT_LT(saw.bytes.size() - store, 2'000'000u);
    EXPECT_EQ(saw.bytes.find("\x1b\\", store), std::string::npos);
    EXPECT_NE(saw.bytes.find(kCancelsString, store), std::string::npos);
    EXPECT_EQ(countOf(saw.bytes, "SyncTERM:A;"), 0u);
    EXPECT_EQ(run_.gone, CallerGone::kStillThere);
    EXPECT_TRUE(saw.bytes.ends_with(farewellEnding()));
}

}  // namespace
}  // namespace tav0lin::door
