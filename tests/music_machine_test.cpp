// The whole music as the intro plays it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "data/tune.h"
#include "machine/music_machine.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

TEST(MusicMachine, FirstSecondsAreMusicAndNotClipped) {
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic(storedTune()));
    std::vector<std::int16_t> second(kOutputRateHz * kOutputChannels);
    for (int s = 0; s < 8; ++s) {
        machine.render(second);
        // About -35 dBFS at least; the opening's pads swell in from a quiet start.
        EXPECT_GT(rms(second), 600.0) << "second " << s;
        const auto clipped = std::count_if(second.begin(), second.end(), [](std::int16_t v) {
            return v >= 32'767 || v <= -32'767;
        });
        EXPECT_EQ(clipped, 0) << "second " << s;
        const auto peak = std::max_element(
            second.begin(), second.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
        EXPECT_LT(std::abs(*peak), 24'000) << "second " << s;
    }
}

TEST(MusicMachine, TicksAtFiftyAndTheTimeOfDayAtEighteenPointTwo) {
    constexpr unsigned kSeconds = 30;
    NoInterruptMask mask;
    MusicMachine machine(mask);
    ASSERT_TRUE(machine.startMusic(storedTune()));
    // Odd block sizes, as an audio device may ask for.
    std::vector<std::int16_t> block(2 * 997);
    std::uint64_t frames = 0;
    const std::uint64_t total = std::uint64_t{kSeconds} * kOutputRateHz;
    while (frames < total) {
        const auto count = std::min<std::uint64_t>(997, total - frames);
        machine.render(std::span(block).first(count * 2));
        frames += count;
    }
    EXPECT_NEAR(machine.clock().ticksPlayed(), 50.0 * kSeconds, 1.0);
    EXPECT_NEAR(machine.timeOfDay().ticks(), kSeconds * 1'193'180.0 / 65'536, 1.0);
}

// An audio device asks for whatever block size it likes; the stream is the same whatever they are,
// so the intro's stream and a capture agree sample for sample.
TEST(MusicMachine, TheStreamDoesNotDependOnTheBlockSizes) {
    constexpr std::size_t kFrames = 2 * kOutputRateHz;
    NoInterruptMask mask;
    MusicMachine whole(mask);
    ASSERT_TRUE(whole.startMusic(storedTune()));
    std::vector<std::int16_t> expected(kFrames * kOutputChannels);
    whole.render(expected);

    for (const std::size_t block : {std::size_t{1}, std::size_t{959}, std::size_t{960},
                                    std::size_t{961}, std::size_t{1024}, std::size_t{4096}}) {
        MusicMachine machine(mask);
        ASSERT_TRUE(machine.startMusic(storedTune()));
        std::vector<std::int16_t> stream(expected.size());
        for (std::size_t done = 0; done < kFrames; done += block) {
            const std::size_t frames = std::min(block, kFrames - done);
            machine.render(
                std::span(stream).subspan(done * kOutputChannels, frames * kOutputChannels));
        }
        const auto [mismatch, _] = std::mismatch(stream.begin(), stream.end(), expected.begin());
        EXPECT_EQ(mismatch, stream.end()) << "blocks of " << block << " frames differ from frame "
                                          << (mismatch - stream.begin()) / kOutputChannels;
        EXPECT_EQ(machine.clock().ticksPlayed(), whole.clock().ticksPlayed()) << block;
    }
}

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
    EXPECT_LT(second.rend() - lastSound, kOutputRateHz * kOutputChannels / 2)
        << "sounding until frame " << (second.rend() - lastSound) / 2;
    machine.render(second);
    EXPECT_EQ(rms(second), 0.0);
}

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

}  // namespace
}  // namespace tav0lin
