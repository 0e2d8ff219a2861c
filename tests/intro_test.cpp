/*
 * Runs the intro against a scripted platform instead of a real window, sound card and keyboard.
 * The platform logs the calls made on it, feeds scripted key events into a real KeyboardState
 * while frames are being presented, and keeps the frames, words and text it was given. Times are
 * passed in by the tests, so nothing sleeps and a stall is just a larger argument. Where pixels
 * matter, a second picture started from the same board and seed is stepped by hand and compared.
 * The last test checks seeds taken from clock readings.
 */
#include "driver/intro.h"
#include "tests/shipped_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "data/tune.h"
#include "driver/picture.h"
#include "machine/pc_keyboard.h"
#include "tables/palette.h"

namespace tav0lin {
namespace {

constexpr std::uint8_t kScanA = 0x1E;
constexpr std::uint8_t kScanB = 0x30;
// A keystroke holds the scan code in its high byte and the character in its low one: 0x1E61 is key
// 0x1E with 'a' (0x61).
constexpr Keystroke kKeyEsc = 0x011B;
constexpr Keystroke kKeyA = 0x1E61;
constexpr Keystroke kKeyB = 0x3062;
// The intro and the reference pictures must start from the same seed, or their frames cannot be
// compared.
constexpr std::uint16_t kSeed = 4660;
// A loop that runs this long has missed its Esc; the stand-in then closes the window.
constexpr int kRunawayFrames = 60;

struct KeyEvent {
    std::uint8_t scanCode;
    bool pressed;
};
constexpr KeyEvent press(std::uint8_t scanCode) {
    return {scanCode, true};
}
// Takes the code of the press; KeyboardState turns it into the release code itself.
constexpr KeyEvent release(std::uint8_t scanCode) {
    return {scanCode, false};
}

// Any code other than Esc and A gets B's keystroke, so a script with a further key needs its own
// case here.
Keystroke keystrokeOf(std::uint8_t scanCode) {
    switch (scanCode) {
        case kScanEscPressed: return kKeyEsc;
        case kScanA: return kKeyA;
        default: return kKeyB;
    }
}

// Runs the intro on explicit times: each frame is asked for the moment it is due.
std::optional<std::string> runOnTime(Platform& platform, std::uint16_t seed) {
    // The intro works on the caller's platform by reference, so the test can read its log after
    // the run.
    Intro intro(platform, testing_tools::shippedBoard(), seed);
    intro.start();
    // Asking at the due time itself makes one frame per step; advance returns false once Esc or a
    // closed window ends the loop.
    while (intro.advance(intro.nextFrameDue())) {
    }
    return intro.finish();
}

// Key events arrive during start-up (moment 0) or while frame n is presented (moment n).
using KeyScript = std::multimap<int, KeyEvent>;

// The machine as the driver sees it, with a log of what was asked of it.
class ScriptedPlatform final : public Platform {
  public:
    // With closeAtFrame 0 the window stays open until the runaway limit, because framesShown is at
    // least 1 when the two are compared.
    explicit ScriptedPlatform(KeyScript keys, int closeAtFrame = 0)
        : keys_(std::move(keys)), closeAtFrame_(closeAtFrame) {}

    void setGraphicsMode() override {
        record("graphics mode");
        // Setting the graphics mode is the first call of start-up, so keys of moment 0 are in
        // place before any frame.
        deliverKeys(0);
    }
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override {
        record("palette");
        palette.push_back({index, red, green, blue});
    }
    void presentFrame(const Plane& frame) override {
        record("frame");
        // Counted before the keys are delivered, so moment n in a script means the n-th frame
        // presented, from 1.
        ++framesShown;
        // Two frames are enough for the comparison with the reference; later ones only replace
        // lastFrame.
        if (framesShown <= 2) {
            firstFrames.push_back(frame);
        }
        lastFrame = frame;
        // The keys arrive inside the call, so the check the intro makes after presenting a frame
        // already sees them.
        deliverKeys(framesShown);
        // Once set, closed_ stays set: the frame counts are compared for equality and would match
        // on one frame only.
        closed_ = closed_ || framesShown == closeAtFrame_ || framesShown == runawayFrames;
    }
    void showWords(const ShownWords& shown) override {
        // Words are told ahead of their frame, hence the + 1. The number counts frames presented,
        // not frames made, which differ after a stall. The call is left out of the log, so
        // expected call lists do not mention it.
        words.push_back({framesShown + 1, std::string(shown.name), std::string(shown.caption)});
    }
    void setTextMode() override { record("text mode"); }
    void startMusic(std::span<const std::uint8_t> module) override {
        record("music on");
        // Keeps the span itself, so a test can tell the board's own bytes from a copy by their
        // address.
        music = module;
    }
    void stopMusic() override { record("music off"); }
    // Not logged, and neither is shutdownRequested: a poll between two frames would split the
    // single "frame" entry in the log.
    std::uint8_t latestScanCode() override { return keyboard.latestScanCode(); }
    std::optional<Keystroke> takeKeystroke() override {
        record("keystroke");
        // Empty both when the queue had nothing and when no keystroke was ever asked for; the log
        // tells the two apart.
        taken = keyboard.takeKeystroke();
        return taken;
    }
    bool shutdownRequested() override { return closed_; }
    std::optional<std::string> print(std::string_view text) override {
        record("print");
        // The text is kept even when a failure is set to be returned.
        printed += text;
        return printFailure;
    }

    struct PaletteEntry {
        std::uint8_t index, red, green, blue;
    };
    // The words told, and the frame presented next.
    struct Words {
        int beforeFrame;
        std::string name;
        std::string caption;
        // Lets whole lists of words be compared at once; the stream operator below makes a
        // mismatch readable in the test output.
        bool operator==(const Words&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Words& words) {
            return out << words.beforeFrame << " \"" << words.name << "\" \"" << words.caption
                       << "\"";
        }
    };
    std::vector<Words> words;
    // Can be raised before a run by a test that needs more frames than the usual limit.
    int runawayFrames = kRunawayFrames;
    // Consecutive repeats of a call are logged once.
    std::vector<std::string> calls;
    std::vector<PaletteEntry> palette;
    std::vector<Plane> firstFrames;
    Plane lastFrame{};
    int framesShown = 0;
    // Public so that tests can look at what is still queued after the run.
    KeyboardState keyboard;
    std::optional<Keystroke> taken;
    std::span<const std::uint8_t> music;
    std::string printed;
    std::optional<std::string> printFailure;

  private:
    void record(const std::string& call) {
        // Only the last entry is compared, so a call that returns after a different one is logged
        // again.
        if (calls.empty() || calls.back() != call) {
            calls.push_back(call);
        }
    }
    void deliverKeys(int moment) {
        // A multimap keeps events of equal moment in the order they were written, so a press and
        // release in the same frame arrive in that order.
        const auto [first, last] = keys_.equal_range(moment);
        for (auto it = first; it != last; ++it) {
            const KeyEvent& key = it->second;
            if (key.pressed) {
                keyboard.keyPressed(key.scanCode, keystrokeOf(key.scanCode));
            } else {
                keyboard.keyReleased(key.scanCode);
            }
        }
    }

    KeyScript keys_;
    int closeAtFrame_;
    bool closed_ = false;
};

// The log pins the order of both ends: music starts before the palette is set, stops before the
// keystroke is taken, and the farewell is printed only after the return to text mode.
TEST(IntroDriver, StartsUpRunsAndShutsDownInOrder) {
    ScriptedPlatform platform({{3, press(kScanEscPressed)}});
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);
    // Repeats are merged, so all palette entries make one "palette" and the three frames one
    // "frame".
    const std::vector<std::string> expected{"graphics mode", "music on",  "palette",   "frame",
                                            "music off",     "keystroke", "text mode", "print"};
    EXPECT_EQ(platform.calls, expected);
    // The board's tune, in place: the intro copies no module.
    const Board& board = testing_tools::shippedBoard();
    // Equal addresses, not just equal bytes, show that nothing was copied.
    EXPECT_EQ(platform.music.data(), board.tune.data());
    EXPECT_EQ(platform.music.size(), board.tune.size());

    ASSERT_EQ(platform.palette.size(), kPaletteEntries);
    // kPalette holds three bytes an entry: entry 2 is read from bytes 6, 7 and 8. Entries must
    // also arrive in index order.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        const auto& entry = platform.palette[i];
        EXPECT_EQ(entry.index, i);
        EXPECT_EQ(entry.red, kPalette[i * 3]);
        EXPECT_EQ(entry.green, kPalette[i * 3 + 1]);
        EXPECT_EQ(entry.blue, kPalette[i * 3 + 2]);
    }
}

// Esc in frame 2 ends the run with exactly the two frames the platform keeps.
TEST(IntroDriver, PresentsTheFramesOfItsSeed) {
    ScriptedPlatform platform({{2, press(kScanEscPressed)}});
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);

    const auto reference = std::make_unique<Picture>();
    startPicture(*reference, testing_tools::shippedBoard(), kSeed);
    ASSERT_EQ(platform.firstFrames.size(), 2u);
    for (const Plane& shown : platform.firstFrames) {
        // The reference advances one frame before each comparison, so frame n is held against the
        // n-th made from the seed.
        makeFrame(*reference);
        EXPECT_TRUE(shown == reference->frameBuffer);
    }
}

// The name becomes part of the test's name, so googletest wants it unique and made of letters,
// digits and underscores only.
struct EscCase {
    const char* name;
    KeyScript keys;
    int framesShown;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EscCase.
void PrintTo(const EscCase& escCase, std::ostream* out) {
    *out << escCase.name;
}

class IntroEsc : public testing::TestWithParam<EscCase> {};

// The loop looks at the latest scan code once after each frame. A press followed by any other
// event in the same frame is overwritten and missed: pressed and released in frame 2, pressed
// again in frame 5, the run shows 5 frames. An Esc held since start-up still lets frame 1 through.
TEST_P(IntroEsc, EndsTheLoopOnlyOnAPressStillLatestAtTheFrameEnd) {
    ScriptedPlatform platform(GetParam().keys);
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);
    EXPECT_EQ(platform.framesShown, GetParam().framesShown);
    // Each case queues at least the Esc press before the loop ends, so shutdown must find a
    // keystroke.
    EXPECT_TRUE(platform.taken.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntroEsc,
    testing::Values(
        EscCase{"HeldDuringStartUp", {{0, press(kScanEscPressed)}}, 1},
        EscCase{"PressedDuringAFrame", {{3, press(kScanEscPressed)}}, 3},
        EscCase{"ReleasedInTheNextFrame",
                {{2, press(kScanEscPressed)}, {3, release(kScanEscPressed)}},
                2},
        EscCase{"PressedAndReleasedWithinOneFrame",
                {{2, press(kScanEscPressed)},
                 {2, release(kScanEscPressed)},
                 {5, press(kScanEscPressed)}},
                5},
        EscCase{"FollowedByAnotherKeyWithinOneFrame",
                {{2, press(kScanEscPressed)}, {2, press(kScanA)}, {4, press(kScanEscPressed)}},
                4},
        EscCase{"ReleaseAlone", {{2, release(kScanEscPressed)}, {4, press(kScanEscPressed)}}, 4},
        EscCase{"OtherKeysNeverEnd",
                {{1, press(kScanA)},
                 {2, release(kScanA)},
                 {3, press(kScanB)},
                 {4, press(kScanA)},
                 {5, release(kScanB)},
                 {7, press(kScanEscPressed)}},
                7}),
    [](const testing::TestParamInfo<EscCase>& param) { return param.param.name; });

// Shutdown takes one keystroke, and it is not the Esc that ended the loop: A, B and Esc are queued
// in that order, A is taken, and B and Esc remain. Releases queue nothing.
TEST(IntroDriver, TakesTheOldestQueuedKeystrokeAndLeavesTheRest) {
    ScriptedPlatform platform({{1, press(kScanA)},
                               {2, release(kScanA)},
                               {2, press(kScanB)},
                               {3, press(kScanEscPressed)}});
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);
    EXPECT_EQ(platform.taken, kKeyA);
    EXPECT_EQ(platform.keyboard.takeKeystroke(), kKeyB);
    EXPECT_EQ(platform.keyboard.takeKeystroke(), kKeyEsc);
    EXPECT_EQ(platform.keyboard.takeKeystroke(), std::nullopt);
}

// The window closes during frame 4. Shutdown then skips the keystroke, so the A pressed in frame 1
// is still in the queue.
TEST(IntroDriver, ClosedWindowShutsDownWithoutAKeystroke) {
    ScriptedPlatform platform({{1, press(kScanA)}}, 4);
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);
    EXPECT_EQ(platform.framesShown, 4);
    const std::vector<std::string> expected{"graphics mode", "music on",  "palette", "frame",
                                            "music off",     "text mode", "print"};
    EXPECT_EQ(platform.calls, expected);
    EXPECT_EQ(platform.keyboard.queuedKeystrokes(), 1u);
}

TEST(IntroDriver, PrintsTheFarewellUpToItsTerminator) {
    ScriptedPlatform platform({{1, press(kScanEscPressed)}});
    EXPECT_EQ(runOnTime(platform, kSeed), std::nullopt);
    // printed joins the text of all print calls, so it matters what was written, not in how many
    // pieces.
    EXPECT_EQ(platform.printed, testing_tools::shippedBoard().farewell);
}

TEST(IntroDriver, AFarewellThatCannotBeWrittenGivesTheReason) {
    ScriptedPlatform platform({{1, press(kScanEscPressed)}});
    // finish must hand the platform's reason to its caller unchanged.
    platform.printFailure = "No space left on device";
    EXPECT_EQ(runOnTime(platform, kSeed), "No space left on device");
}

// A caller that comes late goes through the frames it missed without presenting them, and the
// frame it presents is the one due now, as the capture tool makes it.
TEST(IntroDriver, AfterAStallPresentsTheFrameDueNowAndNoneOfThoseMissed) {
    const SteadyTime start = SteadyTime{} + std::chrono::seconds{100};
    constexpr int kMissed = 150;  // across the first caption, on frame 97
    ScriptedPlatform platform({});
    Intro intro(platform, testing_tools::shippedBoard(), kSeed);
    intro.start();
    ASSERT_TRUE(intro.advance(start));
    // The first call made frame 1; 151 periods later frames 2 to 152 are due. That makes 152
    // frames made but only 2 presented.
    ASSERT_TRUE(intro.advance(start + (kMissed + 1) * kFramePeriod));
    EXPECT_EQ(intro.framesMade(), kMissed + 2u);
    EXPECT_EQ(platform.framesShown, 2);

    const auto reference = std::make_unique<Picture>();
    startPicture(*reference, testing_tools::shippedBoard(), kSeed);
    // The reference goes through the missed frames too, since it can reach frame 152 only by
    // making those before it.
    for (int frame = 1; frame <= kMissed + 2; ++frame) {
        makeFrame(*reference);
    }
    EXPECT_TRUE(platform.lastFrame == reference->frameBuffer);
    EXPECT_EQ(intro.finish(), std::nullopt);
}

// The shipped board's words as its picture draws them.
const std::vector<ScriptedPlatform::Words> kShippedWords = {
    {1, "tav0lin", ""},
    {97, "tav0lin", "555-010274"},
    {200, "tav0lin", "opped by dorvo"},
    {300, "tav0lin", "all art by pulko"},
    {400, "tav0lin", "connected to"},
    {500, "tav0lin", "ravelund 7:555/13"},
    {600, "tav0lin", "music/scene stuff"},
    {695, "tav0lin", "in tons"},
    {784, "tav0lin", "555-010274"},
};

TEST(IntroDriver, TellsTheWordsBeforeTheFrameThatFirstShowsThem) {
    ScriptedPlatform platform({});
    platform.runawayFrames = 800;
    Intro intro(platform, testing_tools::shippedBoard(), kSeed);
    intro.start();
    // No stall here, so each frame made is presented and beforeFrame equals the number of the
    // frame made.
    while (intro.framesMade() < 790 && intro.advance(intro.nextFrameDue())) {
    }
    EXPECT_EQ(platform.words, kShippedWords);
}

TEST(IntroDriver, AfterAStallTellsTheCaptionOfTheFramePresented) {
    const SteadyTime start = SteadyTime{} + std::chrono::seconds{100};
    ScriptedPlatform platform({});
    Intro intro(platform, testing_tools::shippedBoard(), kSeed);
    intro.start();
    ASSERT_TRUE(intro.advance(start));
    // Frames 2..210 gone through unseen and 211 presented, past the first two captions.
    ASSERT_TRUE(intro.advance(start + 210 * kFramePeriod));
    // The caption of frame 97 is never told, as it was replaced at frame 200 within the gap. The
    // second entry says 2 because frame 211 is the second one presented.
    const std::vector<ScriptedPlatform::Words> told = {kShippedWords[0],
                                                       {2, "tav0lin", "opped by dorvo"}};
    EXPECT_EQ(platform.words, told);
    EXPECT_EQ(intro.finish(), std::nullopt);
}

TEST(IntroDriver, NoFrameBeforeItIsDueAndShutdownOnlyOnce) {
    ScriptedPlatform platform({{2, press(kScanEscPressed)}});
    Intro intro(platform, testing_tools::shippedBoard(), kSeed);
    intro.start();
    const SteadyTime start = SteadyTime{} + std::chrono::seconds{5};
    ASSERT_TRUE(intro.advance(start));
    // True means the intro goes on, not that a frame was shown: half a period in, none is due, and
    // the early call must not move the next due time.
    ASSERT_TRUE(intro.advance(start + kFramePeriod / 2));
    EXPECT_EQ(platform.framesShown, 1);
    EXPECT_EQ(intro.nextFrameDue(), start + kFramePeriod);
    // The second frame brings the Esc, so the same call that presents it ends the loop.
    EXPECT_FALSE(intro.advance(start + kFramePeriod));
    EXPECT_EQ(intro.finish(), std::nullopt);
    EXPECT_EQ(intro.finish(), std::nullopt);
    // A second full shutdown would log "music off" and "text mode" between the two prints, so the
    // merging of repeats could not hide it.
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "print"), 1);
}

// A run without a seed takes one from the clock, and a clock that ticks only every microsecond,
// tenth of a millisecond or millisecond (as browsers round theirs) still gives nearly every
// reading its own seed, where the low word of its nanoseconds alone would repeat.
TEST(IntroSeed, TheClocksReadingsSpreadOverTheWholeWordAtAnyGrain) {
    // A fixed starting point rather than the real clock, so the outcome is the same on each run.
    const auto start = std::chrono::system_clock::time_point{} + std::chrono::seconds{1798761600};
    constexpr int kReadings = 4096;
    for (const std::chrono::nanoseconds grain :
         {std::chrono::nanoseconds{1000}, std::chrono::nanoseconds{100'000},
          std::chrono::nanoseconds{1'000'000}}) {
        // In steps of a millisecond the low 16 bits of the nanoseconds take only 1024 values,
        // since 1,000,000 is a multiple of 64 and 65536 / 64 is 1024. 4096 readings would then
        // repeat each one about four times.
        std::vector<std::uint16_t> seeds;
        for (int reading = 0; reading < kReadings; ++reading) {
            // The system clock's own unit may be coarser than a nanosecond, so the conversion has
            // to be explicit.
            seeds.push_back(clockSeed(
                start +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(grain * reading)));
        }
        // std::unique drops only neighbouring duplicates, so equal seeds must be brought together
        // first.
        std::sort(seeds.begin(), seeds.end());
        const auto distinct = std::unique(seeds.begin(), seeds.end()) - seeds.begin();
        // 4096 * 95 / 100 is 3891 in whole numbers, so at least 3892 seeds must differ; a few
        // chance collisions are allowed.
        EXPECT_GT(distinct, kReadings * 95 / 100) << grain.count() << " ns";
        EXPECT_GT(seeds.back() - seeds.front(), 0xF000) << grain.count() << " ns";
    }
    // A seed that is given is used as it stands, and the clock plays no part.
    EXPECT_EQ(seedOrClock(kSeed), kSeed);
}

}  // namespace
}  // namespace tav0lin
