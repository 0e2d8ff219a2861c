/*
 * Checks the music from single register writes up to the finished sound. The player runs against a
 * recorder of register writes, the clock and timer against counting handlers, and the assembled
 * machine is judged by the samples it renders; the stored tune, the score compiler and the WAV
 * writer are judged by their bytes. Score text goes through compile() to become a module for the
 * player or machine, while parse() takes a module apart without the player's help. The tests share
 * no objects, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/tune.h"
#include "machine/music_machine.h"
#include "music/music_clock.h"
#include "music/music_player.h"
#include "tools/output_files.h"
#include "tools/tune_score.h"
#include "tools/tune_wav.h"

namespace tav0lin {
namespace {

using Write = std::pair<OplRegister, std::uint8_t>;

// Takes the place of the chip and keeps the writes in the order they came, so that tests can check
// order as well as values. It holds no register state: a register written twice appears twice.
class RegisterRecorder final : public OplBus {
  public:
    void write(OplRegister reg, std::uint8_t value) override { writes.emplace_back(reg, value); }
    std::vector<Write> writes;
};

class CountingMask final : public InterruptMask {
  public:
    void disableInterrupts() override {
        // depth returns to 0 when the enables match the disables, while disables only grows.
        // Together they show how many guarded sections ran and whether interrupts were left off.
        ++depth;
        ++disables;
    }
    void enableInterrupts() override { --depth; }
    int depth = 0;
    int disables = 0;
};

class CountingHandler final : public InterruptHandler {
  public:
    void onInterrupt() override { ++count; }
    unsigned count = 0;
};

// The writes playerInit must begin with, in this order: 0x20 to 0xF5 of the first bank, the same
// of the second, then three chip-wide registers, 2 * 214 + 3 = 431 in all. The silence test cuts
// off the last three, so they have to stay at the end.
std::vector<Write> expectedReset() {
    std::vector<Write> writes;
    for (OplRegister bank : {OplRegister{0}, kOplSecondBank}) {
        for (OplRegister reg = 0x20; reg <= 0xF5; ++reg) {
            writes.emplace_back(static_cast<OplRegister>(bank + reg), 0);
        }
    }
    // On an OPL2 bit 0x20 of this register lets operators use waveforms other than the sine.
    writes.emplace_back(0x01, 0x20);
    writes.emplace_back(0x08, 0);
    writes.emplace_back(0xBD, 0);
    return writes;
}

// A copy, so that a case can alter or shorten the tune without touching the stored data.
std::vector<std::uint8_t> storedBytes() {
    const auto tune = storedTune();
    return {tune.begin(), tune.end()};
}

std::vector<std::uint8_t> compile(const std::string& score) {
    std::vector<std::uint8_t> module;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one. After a failure the caller goes on with whatever module holds.
    EXPECT_TRUE(compileScore(score, module, error)) << error;
    return module;
}

// Every channel holds a note from the first line on, so all nine voices sound at once.
std::vector<std::uint8_t> allChannelsModule() {
    std::string score =
        "speed 6\ndescription\nnine voices\nend\n"
        "instrument 1 organ c20=21 m20=21 c40=00 m40=10 c60=F0 m60=F0 c80=00 m80=00 c0=00 "
        "ce0=00 me0=00\n"
        "order 0\npattern 0\n";
    const char* notes[] = {"A-2", "C-3", "E-3", "A-3", "C-4", "E-4", "A-4", "C-5", "E-5"};
    for (int channel = 0; channel < 9; ++channel) {
        // One note and 63 holds make the 64 steps of a pattern; the compiler refuses a line of 63.
        score += "ch" + std::to_string(channel) + " i1 " + notes[channel] + " [ . ]*63\n";
    }
    return compile(score);
}

// ---- The player, with a register recorder as the chip.

struct InitCase {
    const char* name;
    // A function pointer and not the bytes themselves, so that a module is built inside the
    // running test and not during registration.
    std::vector<std::uint8_t> (*module)();
    bool accepted;
};

// GoogleTest looks this up in the namespace of InitCase and uses it to show the parameter. Its
// fallback is a dump of the object's bytes, which here would be mostly pointer values.
void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayerInit : public testing::TestWithParam<InitCase> {};

// A rejected module must still reset the chip, and must do no more than that, neither in
// playerInit nor on a later tick. An accepted module has to start with the same reset and then
// write something on its first tick.
TEST_P(PlayerInit, ResetsTheChipFirstAndJudgesTheModule) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    EXPECT_EQ(player.playerInit(GetParam().module()), GetParam().accepted);

    const auto reset = expectedReset();
    // The three-iterator std::equal reads as many writes as reset has, so the size must be known
    // to suffice before it runs.
    ASSERT_GE(chip.writes.size(), reset.size());
    EXPECT_TRUE(std::equal(reset.begin(), reset.end(), chip.writes.begin()));
    if (!GetParam().accepted) {
        EXPECT_EQ(chip.writes.size(), reset.size()) << "a rejected module touched the chip";
        player.playerTick();
        EXPECT_EQ(chip.writes.size(), reset.size()) << "a rejected module plays";
    } else {
        const std::size_t before = chip.writes.size();
        player.playerTick();
        EXPECT_GT(chip.writes.size(), before);
    }
    // Holds for rejected modules as well: register numbers of both banks lie below twice the
    // second bank's base.
    for (const auto& [reg, value] : chip.writes) {
        EXPECT_LT(reg, 2 * kOplSecondBank) << "not an OPL3 register";
    }
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores in such names and needs them to be unique.
INSTANTIATE_TEST_SUITE_P(
    Modules, PlayerInit,
    testing::Values(InitCase{"StoredTune", storedBytes, true},
                    InitCase{"WrongSignature",
                             [] {
                                 auto bytes = storedBytes();
                                 // Replaces the space after RAD, so the signature differs in one
                                 // byte and the rest of the module stays good.
                                 bytes[3] = '_';
                                 return bytes;
                             },
                             false},
                    InitCase{"Version2",
                             [] {
                                 auto bytes = storedBytes();
                                 // Index 16 is the first byte after the signature and holds the
                                 // version, 0x10 in the stored tune.
                                 bytes[16] = 0x21;
                                 return bytes;
                             },
                             false},
                    InitCase{"Truncated",
                             [] {
                                 auto bytes = storedBytes();
                                 // Leaves a complete signature with no version byte behind it, so
                                 // a check of the signature alone would let it through.
                                 bytes.resize(16);
                                 return bytes;
                             },
                             false},
                    InitCase{"Empty", [] { return std::vector<std::uint8_t>{}; }, false}),
    [](const testing::TestParamInfo<InitCase>& param) { return param.param.name; });

TEST(PlayerSilence, ZeroesEveryOperatorAndChannelRegisterOfBothBanks) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    ASSERT_TRUE(player.playerInit(storedBytes()));
    // Plays for a while first, so that playerSilence is called in the middle of the tune and not
    // just after a reset. The recording is then cleared to leave only its own writes.
    for (int tick = 0; tick < 100; ++tick) {
        player.playerTick();
    }
    chip.writes.clear();
    player.playerSilence();
    auto reset = expectedReset();
    // Without the three chip-wide registers 428 writes remain. The comparison is exact, so an
    // extra write or another order fails as well.
    reset.resize(reset.size() - 3);
    EXPECT_EQ(chip.writes, reset);
}

TEST(Player, KeysVoicesInBothBanks) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    ASSERT_TRUE(player.playerInit(allChannelsModule()));
    player.playerTick();
    std::set<OplRegister> keyedOn;
    for (const auto& [reg, value] : chip.writes) {
        // Masking off the bank leaves the register within it: 0xB0 to 0xB8 serve the nine
        // channels, and bit 0x20 of the value is key-on. Since keyedOn is a set, nine entries mean
        // nine different channels and not one keyed nine times.
        if ((reg & 0xFF) >= 0xB0 && (reg & 0xFF) <= 0xB8 && (value & 0x20) != 0) {
            keyedOn.insert(reg);
        }
    }
    EXPECT_EQ(keyedOn.size(), 9u);
    EXPECT_TRUE(std::any_of(keyedOn.begin(), keyedOn.end(),
                            [](OplRegister reg) { return reg < kOplSecondBank; }));
    EXPECT_TRUE(std::any_of(keyedOn.begin(), keyedOn.end(),
                            [](OplRegister reg) { return reg >= kOplSecondBank; }));
}

// ---- The music clock and the emulated timer.

struct RateCase {
    unsigned hz;
    bool accepted;
    // The divisor rounded down, as in 1,193,180 / 19 = 62,798.9, which gives 62,798. It is 0 where
    // the rate is refused.
    std::uint16_t divisor;
};

// The limit is the 16-bit divisor: 18 Hz would need 66,287 and is refused, 19 Hz fits. 0 Hz must
// be refused too, as it has no divisor. Every case gets a new timer and clock, so no rate carries
// over to the next.
TEST(MusicClock, DivisorsForRates) {
    const RateCase cases[] = {
        {50, true, 23'863}, {19, true, 62'798}, {18, false, 0}, {0, false, 0}, {1000, true, 1193},
    };
    for (const auto& c : cases) {
        RegisterRecorder chip;
        MusicPlayer player(chip);
        CountingHandler timeOfDay;
        SystemTimer timer(kOutputRateHz, timeOfDay);
        CountingMask mask;
        MusicClock clock(timer, mask, player);
        EXPECT_EQ(clock.setTickRate(c.hz), c.accepted) << c.hz << " Hz";
        EXPECT_EQ(clock.divisor(), c.divisor) << c.hz << " Hz";
        // A refused rate must not reach the timer, which then still has the divisor it started
        // with.
        EXPECT_EQ(timer.divisor(), c.accepted ? c.divisor : kPowerOnDivisor) << c.hz << " Hz";
    }
}

// While the music owns the interrupt, the time of day has to keep its own rate of one tick per
// 65,536 timer counts. A music tick is worth 23,863 counts, so after 65,536 ticks exactly 23,863
// must have been passed on; a remainder dropped on the way would make the total fall short.
TEST(MusicClock, PassesOnToTheTimeOfDayAtItsOwnPace) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    TimeOfDayClock timeOfDay;
    SystemTimer timer(kOutputRateHz, timeOfDay);
    CountingMask mask;
    MusicClock clock(timer, mask, player);
    clock.install();

    std::vector<std::uint32_t> seen;
    for (int tick = 0; tick < 65'536; ++tick) {
        clock.musicTickHandler();
        seen.push_back(timeOfDay.ticks());
    }
    EXPECT_EQ(timeOfDay.ticks(), 23'863u);
    for (std::size_t end = 50; end <= seen.size(); ++end) {
        // The entry at index i holds the total after i + 1 ticks, so the window of 50 ending at
        // end begins after seen[end - 51]. For end = 50 there is no such entry and the total
        // before it is 0. With 18.2 due per window, 18 or 19 means the ticks are spread evenly and
        // do not come in bursts.
        const std::uint32_t inWindow = seen[end - 1] - (end > 50 ? seen[end - 51] : 0);
        ASSERT_TRUE(inWindow == 18 || inWindow == 19) << inWindow << " ending at tick " << end;
    }
    EXPECT_EQ(clock.ticksPlayed(), 65'536u);
}

// Installing and removing each run in one guarded section that is closed again, which the mask's
// two counters show. The clock must be the timer's handler in between, and the earlier handler
// must be back afterwards.
TEST(MusicClock, InstallAndRemoveRestoreTheHandlerAndThePowerOnRate) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    CountingHandler timeOfDay;
    SystemTimer timer(kOutputRateHz, timeOfDay);
    // Some other rate is in force before the music starts; removal does not bring it back.
    timer.programDivisor(1000);
    CountingMask mask;
    MusicClock clock(timer, mask, player);

    clock.install();
    EXPECT_EQ(&timer.vector(), &clock);
    EXPECT_EQ(timer.divisor(), 23'863u);
    EXPECT_EQ(mask.disables, 1);
    EXPECT_EQ(mask.depth, 0);

    clock.remove();
    EXPECT_EQ(&timer.vector(), &timeOfDay);
    EXPECT_EQ(timer.divisor(), kPowerOnDivisor);
    // Back to 0, the value that stands for no rate set.
    EXPECT_EQ(clock.divisor(), 0);
    EXPECT_EQ(mask.disables, 2);
    EXPECT_EQ(mask.depth, 0);
}

// An interrupt can only be seen at a whole frame, so it belongs to the first frame not earlier
// than its exact time. The test jumps from one interrupt to the next with framesToNextInterrupt
// and advance, and over 200 of them the position must match the exact sum.
TEST(SystemTimer, InterruptsAtTheFirstFrameAtOrAfterEachCount) {
    struct Case {
        std::uint32_t rateHz;
        std::uint16_t count;
    };
    for (const Case c :
         {Case{48'000, 23'863}, Case{49'716, 23'863}, Case{48'000, 0}, Case{44'100, 19'000}}) {
        CountingHandler handler;
        SystemTimer timer(c.rateHz, handler);
        timer.programDivisor(c.count);
        // Timer counts per interrupt times frames per second; dividing by the timer clock gives
        // frames. It uses divisor() and not c.count, because a count of 0 means 65,536 on the PC's
        // timer. In 64 bits k * period cannot overflow here.
        const std::uint64_t period = std::uint64_t{timer.divisor()} * c.rateHz;
        std::uint64_t frame = 0;
        for (std::uint64_t k = 1; k <= 200; ++k) {
            // Adding the clock less one before dividing rounds up. At 48,000 Hz and 23,863 counts
            // an interrupt takes 959.976 frames: the first 41 steps are 960 frames long, then the
            // shortfall reaches a whole frame and the 42nd takes 959.
            const std::uint64_t due = (k * period + kTimerClockHz - 1) / kTimerClockHz;
            const std::uint32_t step = timer.framesToNextInterrupt();
            ASSERT_GE(step, 1u);
            timer.advance(step);
            frame += step;
            ASSERT_EQ(frame, due) << "interrupt " << k << " at " << c.rateHz << " Hz";
            // Exactly one interrupt per step: advance must neither stop short of it nor run on
            // into the next.
            ASSERT_EQ(handler.count, k);
        }
    }
}

// With a count of 1 an interrupt is due 1,193,180 times a second, about 27 times a frame at 44,100
// Hz. The step cannot go below one frame, so advance(1) has to deliver all that fell due within
// it.
TEST(SystemTimer, ShortCountsInterruptSeveralTimesAFrame) {
    CountingHandler handler;
    SystemTimer timer(44'100, handler);
    timer.programDivisor(1);
    for (int frame = 0; frame < 44'100; ++frame) {
        ASSERT_EQ(timer.framesToNextInterrupt(), 1u);
        timer.advance(1);
    }
    // The number per frame alternates between 27 and 28, and only a remainder carried from frame
    // to frame makes the second come out exact.
    EXPECT_EQ(handler.count, kTimerClockHz);
}

// ---- The whole music as the intro plays it.

double rms(std::span<const std::int16_t> samples) {
    // Summed in double, as the squares of a second of loud samples would overflow a 32-bit
    // integer. An empty span gives 0 / 0, which is NaN.
    double sum = 0;
    for (const std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(MusicMachine, FirstSecondsAreMusicAndNotClipped) {
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic());
    std::vector<std::int16_t> second(kOutputRateHz * kOutputChannels);
    for (int s = 0; s < 8; ++s) {
        machine.render(second);
        // About -35 dBFS at least; the opening's pads swell in from a quiet start.
        EXPECT_GT(rms(second), 600.0) << "second " << s;
        // Counts from one step inside the negative limit, so both signs are treated alike.
        const auto clipped = std::count_if(second.begin(), second.end(), [](std::int16_t v) {
            return v >= 32'767 || v <= -32'767;
        });
        EXPECT_EQ(clipped, 0) << "second " << s;
        // The samples become int before std::abs, so -32,768 has a magnitude too. The bound of
        // 24,000 leaves about 2.7 dB below full scale.
        const auto peak = std::max_element(
            second.begin(), second.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
        EXPECT_LT(std::abs(*peak), 24'000) << "second " << s;
    }
}

// Both clocks hang on the one emulated timer, so this checks the two rates over a longer run:
// 1,500 music ticks and about 546 of the time of day in 30 seconds. The margin of 1 allows for a
// tick on the edge and for the rounded divisor, which gives 50.0013 Hz.
TEST(MusicMachine, TicksAtFiftyAndTheTimeOfDayAtEighteenPointTwo) {
    constexpr unsigned kSeconds = 30;
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic());
    // Odd block sizes, as an audio device may ask for.
    std::vector<std::int16_t> block(2 * 997);
    std::uint64_t frames = 0;
    const std::uint64_t total = std::uint64_t{kSeconds} * kOutputRateHz;
    while (frames < total) {
        // The last block is cut to what remains, so that exactly 30 seconds are rendered. A frame
        // is two samples, hence count * 2.
        const auto count = std::min<std::uint64_t>(997, total - frames);
        machine.render(std::span(block).first(count * 2));
        frames += count;
    }
    EXPECT_NEAR(machine.clock().ticksPlayed(), 50.0 * kSeconds, 1.0);
    EXPECT_NEAR(machine.timeOfDay().ticks(), kSeconds * 1'193'180.0 / 65'536, 1.0);
}

// Starts from a module in which all nine voices sound, so that silence afterwards says something
// about both banks. Rendering goes on after the stop: the timer still runs and must now drive the
// time of day alone.
TEST(MusicMachine, StopMusicEndsTheTicksAndSilencesBothBanks) {
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic(allChannelsModule()));
    std::vector<std::int16_t> second(kOutputRateHz * kOutputChannels);
    machine.render(second);
    ASSERT_GT(rms(second), 2000.0);

    machine.stopMusic();
    const std::uint32_t ticks = machine.clock().ticksPlayed();
    const std::uint32_t timeOfDay = machine.timeOfDay().ticks();
    machine.render(second);
    EXPECT_EQ(machine.clock().ticksPlayed(), ticks);
    EXPECT_GT(machine.timeOfDay().ticks(), timeOfDay) << "the time of day stopped too";
    // The voices release for a moment; by the end of the second every sample is zero.
    const auto lastSound =
        std::find_if(second.rbegin(), second.rend(), [](std::int16_t v) { return v != 0; });
    // The search runs backwards, so the distance to rend() is the number of samples up to and
    // including the last one that is not zero, or 0 if there is none. It must be under half a
    // second's worth.
    EXPECT_LT(second.rend() - lastSound, kOutputRateHz * kOutputChannels / 2)
        << "sounding until frame " << (second.rend() - lastSound) / 2;
    machine.render(second);
    EXPECT_EQ(rms(second), 0.0);
}

// Changes only the version byte. The failure must not keep the clock from running at 50 Hz: the
// ticks are counted as usual, but the player has nothing to play and every sample stays zero.
TEST(MusicMachine, RejectedModuleStillInstallsTheClockAndStaysSilent) {
    NoInterruptMask mask;
    MusicMachine machine(mask);
    std::vector<std::uint8_t> module = storedBytes();
    module[16] = 0x11;
    EXPECT_FALSE(machine.startMusic(module));
    EXPECT_EQ(machine.timer().divisor(), 23'863u);
    std::vector<std::int16_t> second(kOutputRateHz * kOutputChannels);
    machine.render(second);
    EXPECT_NEAR(machine.clock().ticksPlayed(), 50, 1);
    EXPECT_EQ(rms(second), 0.0);
}

// ---- The stored tune, read from its bytes.

struct ParsedModule {
    std::string signature;
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::vector<std::string> descriptionLines;
    // In the order they are stored, while instrumentsPlayed gathers what the notes use. Comparing
    // the two shows instruments that are stored in vain or missing.
    std::vector<unsigned> instruments;
    std::vector<std::uint8_t> orders;
    std::map<unsigned, unsigned> lastLine;  // pattern -> last stored line
    std::set<unsigned> effects;
    std::set<unsigned> instrumentsPlayed;
    std::set<unsigned> channels;
    // Position after the last pattern; equal to the module's size when nothing follows.
    std::size_t end = 0;
};

// Reads the module once from front to back, with at as the only position, so each part depends on
// the one before having been read to its exact end. Faults are thrown as exceptions, which
// GoogleTest reports as a failure of the calling test.
ParsedModule parse(std::span<const std::uint8_t> m) {
    ParsedModule p;
    std::size_t at = 0;
    const auto byte = [&] {
        if (at >= m.size()) {
            throw std::runtime_error("module ends early at " + std::to_string(at));
        }
        return m[at++];
    };
    for (int i = 0; i < 16; ++i) {
        p.signature += static_cast<char>(byte());
    }
    p.version = byte();
    p.flags = byte();
    if ((p.flags & 0x80) != 0) {
        p.descriptionLines.emplace_back();
        for (std::uint8_t c = byte(); c != 0; c = byte()) {
            // Within the description 1 starts a new line, other values below 0x20 stand for that
            // many spaces, and 0 ends it. So the byte 5 adds five spaces.
            if (c == 1) {
                p.descriptionLines.emplace_back();
            } else if (c < 0x20) {
                p.descriptionLines.back().append(c, ' ');
            } else {
                p.descriptionLines.back() += static_cast<char>(c);
            }
        }
    }
    for (std::uint8_t n = byte(); n != 0; n = byte()) {
        p.instruments.push_back(n);
        // Passes over the 11 register values of the instrument. If this leads beyond the end, the
        // next byte() call throws.
        at += 11;
    }
    const std::uint8_t orderCount = byte();
    for (int i = 0; i < orderCount; ++i) {
        p.orders.push_back(byte());
    }
    std::map<unsigned, std::size_t> offsets;
    for (unsigned pattern = 0; pattern < 32; ++pattern) {
        const std::size_t offset = byte() | std::size_t{byte()} << 8;
        // An offset of 0 marks a pattern that is not stored.
        if (offset != 0) {
            offsets[pattern] = offset;
        }
    }
    for (const auto& [pattern, offset] : offsets) {
        // The map yields the patterns by number, so they must be stored in that order, the first
        // straight after the table and each next one where the last ended. This rules out gaps,
        // overlaps and shared patterns.
        if (offset != at) {
            throw std::runtime_error("pattern " + std::to_string(pattern) + " not where expected");
        }
        int previousLine = -1;
        for (bool lastLine = false; !lastLine;) {
            const std::uint8_t lineByte = byte();
            lastLine = (lineByte & 0x80) != 0;
            const int line = lineByte & 0x3F;
            if (line <= previousLine) {
                throw std::runtime_error("lines out of order");
            }
            previousLine = line;
            for (bool lastEntry = false; !lastEntry;) {
                const std::uint8_t channel = byte();
                // The top bit marks the last entry of the line, as it marks the last line of the
                // pattern in lineByte.
                lastEntry = (channel & 0x80) != 0;
                p.channels.insert(channel & 0x7F);
                const std::uint8_t note = byte();
                const std::uint8_t instrumentEffect = byte();
                // Instrument numbers need five bits: the top bit of the note byte moves down to
                // 16, and the upper half of the next byte gives the rest. A note byte of 0xCC
                // followed by 0x00 means instrument 16.
                const unsigned instrument = (note & 0x80) >> 3 | instrumentEffect >> 4;
                if (instrument != 0) {
                    p.instrumentsPlayed.insert(instrument);
                }
                const unsigned effect = instrumentEffect & 0x0F;
                // Only an entry with an effect has a parameter byte. Reading one regardless would
                // put all that follows out of step.
                if (effect != 0) {
                    p.effects.insert(effect);
                    const std::uint8_t parameter = byte();
                    // Effect 12 sets the volume, which ends at 64. Effect 10 slides it, down for 1
                    // to 49 and up for 51 to 99 by the amount over 50, so 0 and 50 would slide by
                    // nothing.
                    if (parameter > 99 || (effect == 12 && parameter > 64) ||
                        (effect == 10 && (parameter == 0 || parameter == 50))) {
                        throw std::runtime_error("bad effect parameter");
                    }
                }
            }
        }
        p.lastLine[pattern] = static_cast<unsigned>(previousLine);
    }
    p.end = at;
    return p;
}

// Pins down the tune's outline, so a change to the score that alters its instruments, order,
// effects or channels has to be made here as well.
TEST(StoredTune, HasTheIntrosStructure) {
    const auto tune = storedTune();
    const ParsedModule p = parse(tune);
    EXPECT_EQ(p.signature, "RAD by REALiTY!!");
    EXPECT_EQ(p.version, 0x10);
    EXPECT_EQ(p.flags, 0x86) << "description, speed 6, 50 Hz";
    ASSERT_EQ(p.descriptionLines.size(), 3u);
    EXPECT_TRUE(std::any_of(
        p.descriptionLines.begin(), p.descriptionLines.end(),
        [](const std::string& line) { return line.find("dorvo") != std::string::npos; }));
    EXPECT_EQ(p.instruments, (std::vector<unsigned>{2, 6, 8, 9, 13, 14, 16}));
    EXPECT_EQ(p.instrumentsPlayed, (std::set<unsigned>{2, 6, 8, 9, 13, 14, 16}));
    // An entry with its top bit set is a jump to the position in its low bits. 0x81 goes back to
    // position 1, so the opening pattern 1 is heard once and the patterns 0, 0, 2 repeat.
    EXPECT_EQ(p.orders, (std::vector<std::uint8_t>{1, 0, 0, 2, 0x81}));
    EXPECT_EQ(p.lastLine, (std::map<unsigned, unsigned>{{0, 63}, {1, 63}, {2, 63}}));
    EXPECT_EQ(p.effects, (std::set<unsigned>{10, 12, 15})) << "no pattern break";
    EXPECT_EQ(p.channels, (std::set<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.end, tune.size()) << "bytes after the last pattern";
}

TEST(StoredTune, IsWhatTheScoreCompilesTo) {
    std::ifstream file(TAV0LIN_TUNE_SCORE, std::ios::binary);
    ASSERT_TRUE(file) << TAV0LIN_TUNE_SCORE;
    // Read in binary mode and byte by byte, so that white space and line ends reach the compiler
    // unchanged.
    const std::string score{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint8_t> module;
    std::string error;
    ASSERT_TRUE(compileScore(score, module, error)) << error;
    const auto stored = storedTune();
    // With both ends given, std::equal also compares the lengths, so a module that is merely the
    // start of the other fails.
    EXPECT_TRUE(std::equal(module.begin(), module.end(), stored.begin(), stored.end()))
        << "data/tune.rad is stale: run tav0lin-compose data/tune.score data/tune.rad";
}

// ---- The score compiler.

constexpr const char* kScoreHead =
    "speed 6\ndescription\nx\nend\n"
    "instrument 16 i c20=01 m20=02 c40=03 m40=04 c60=05 m60=06 c80=07 m80=08 c0=09 ce0=0A "
    "me0=0B\n";

std::string playingPattern0(const std::string& body) {
    return kScoreHead + std::string("order 0\npattern 0\n") + body + "\n";
}

TEST(TuneScore, EncodesNotesInstrumentsAndEffects) {
    const auto module =
        compile(playingPattern0("ch8 i16 C-5 C#4 offv40 ---u05 . ---d49 G-0t03 [ . ]*56 A-7"));
    // Header 18, description "x" and its end, one instrument and the list's end, the order list.
    const std::size_t instrument = 20;
    EXPECT_EQ(
        std::vector<std::uint8_t>(module.begin() + instrument, module.begin() + instrument + 13),
        (std::vector<std::uint8_t>{16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
    // The 13 bytes are the instrument's number, its 11 registers and the 0 that ends the list.
    // Then come the order count and one order, so the table is at 20 + 13 + 2 = 35 and the
    // pattern, after 32 offsets of two bytes, at 99.
    const std::size_t table = instrument + 13 + 2;
    const std::size_t pattern = table + 64;
    EXPECT_EQ(module[table] | module[table + 1] << 8, pattern);
    const std::vector<std::uint8_t> expected = {
        0x00, 0x88, 0xCC, 0x00,      // C-5: note 12 in octave 4; instrument bit 4 in the note
        0x01, 0x88, 0xC1, 0x00,      // C#4: note 1 in octave 4
        0x02, 0x88, 0x0F, 0x0C, 40,  // key off with set volume 40, keeping the instrument
        0x03, 0x88, 0x00, 0x0A, 55,  // volume slide up 5
        0x05, 0x88, 0x00, 0x0A, 49,  // volume slide down 49
        0x06, 0x88, 0x87, 0x0F, 3,   // G-0, set speed 3
        0xBF, 0x88, 0xF9, 0x00};     // A-7 on line 63, the last stored
    EXPECT_EQ(std::vector<std::uint8_t>(module.begin() + static_cast<long>(pattern), module.end()),
              expected);
}

TEST(TuneScore, ReportsFaultsWithTheirLine) {
    // Each score has one fault and is otherwise complete; the one with the bar line still has 3 +
    // 61 = 64 steps. C-0 is refused although C is a note: a C is stored as note 12 of the octave
    // below, and octave 0 has none below it. The last two faults concern the score as a whole and
    // carry no line number.
    const std::pair<std::string, std::string> cases[] = {
        {playingPattern0("ch0 i16 A-4 [ . ]*62"), "line 8: channel has 63 steps"},
        {playingPattern0("ch0 i16 A-4 . . | [ . ]*61"), "line 8: bar line after 3 steps"},
        {playingPattern0("ch0 i3 A-4 [ . ]*63"), "line 8: channel needs a declared instrument"},
        {playingPattern0("ch9 i16 A-4 [ . ]*63"), "line 8: channel number"},
        {playingPattern0("ch0 i16 H-4 [ . ]*63"), "line 8: unknown note"},
        {playingPattern0("ch0 i16 C-0 [ . ]*63"), "line 8: unknown note"},
        {playingPattern0("ch0 i16 A-4v65 [ . ]*63"), "line 8: volume above 64"},
        {playingPattern0("ch0 i16 A-4x01 [ . ]*63"), "line 8: unknown effect"},
        {playingPattern0("ch0 i16 A-4 [ . ]*63\npattern 0"), "line 9: pattern number"},
        {playingPattern0("ch0 i16 [ . ]*64"), "pattern 0 holds no notes"},
        {kScoreHead + std::string("order 1\npattern 0\nch0 i16 A-4 [ . ]*63\n"),
         "order plays pattern 1"},
    };
    for (const auto& [score, message] : cases) {
        std::vector<std::uint8_t> module;
        std::string error;
        EXPECT_FALSE(compileScore(score, module, error)) << score;
        // Looks for the message within the error, so the compiler may add words around it.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// ---- The WAV file of the capture tool.

TEST(TuneWav, WritesSixteenBitStereoOfTheAskedLength) {
    const std::filesystem::path dir = std::filesystem::path(TAV0LIN_TEST_OUTPUT_DIR) / "wav";
    std::filesystem::create_directories(dir);
    const auto file = dir / "tune.wav";
    {
        // The block ends the lives of run and wav before the file is read back. The order is
        // fixed: write, hand the file to finish, then commit.
        OutputRun run;
        OutputFile wav = run.create(file);
        writeTuneWav(wav, 2);
        run.finish(std::move(wav));
        run.commit();
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Two seconds of frames at four bytes each, two channels of 16 bits. The header before them
    // takes 44 bytes.
    const std::size_t dataBytes = 2 * kOutputRateHz * 4;
    ASSERT_EQ(bytes.size(), 44 + dataBytes);
    // Bytes are widened to unsigned before shifting, because 0x80 or more shifted by 24 does not
    // fit a signed int.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
               std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    };
    const auto u16 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and length: 44 - 8 = 36 plus the data.
    EXPECT_EQ(u32(4), 36 + dataBytes);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), kOutputRateHz);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(40), dataBytes);

    // The same samples the intro's own render produces.
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic());
    std::vector<std::int16_t> samples(2 * kOutputRateHz * 2);
    machine.render(samples);
    // Samples the stream instead of comparing all of it. The step is odd, so the checks fall on
    // the left and right channel in turn.
    for (std::size_t i = 0; i < samples.size(); i += 4801) {
        ASSERT_EQ(static_cast<std::int16_t>(u16(44 + 2 * i)), samples[i]) << "sample " << i;
    }
    std::filesystem::remove(file);
}

// Uses a device node that refuses every write for lack of space, Linux's full device, so the error
// path is tested without filling a disk.
TEST(TuneWav, ReportsTheSystemsReasonWhenTheDiskIsFull) {
    const auto dir = std::filesystem::path(TAV0LIN_TEST_OUTPUT_DIR) / "wav-full";
    // A node left by an earlier run that broke off would make mknod fail and the test be skipped.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto full = dir / "full.wav";
    // Making a device node needs privileges that a normal user or a container may not have, so a
    // failure here skips the test.
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    OutputRun run;
    OutputFile wav = run.create(full);
    // Written data may be held in a buffer at first, so the error may come from the writing or
    // only from finish; both are inside the try. The message must name the file and give the
    // system's own reason.
    try {
        writeTuneWav(wav, 1);
        run.finish(std::move(wav));
        ADD_FAILURE() << "a full device took the whole WAV";
    } catch (const WriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + full.string() + ": No space left on device");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tav0lin
