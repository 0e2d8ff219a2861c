// The whole music as the intro plays it.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "data/tune.h"
#include "machine/music_machine.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

// Once through the order list: four patterns of 7.68 s.
constexpr std::size_t kFirstLoopFrames = 4 * 768 * kOutputRateHz / 100;

std::vector<std::int16_t> renderTune(std::size_t frames, std::uint32_t volumePercent) {
    NoInterruptMask mask;
    MusicMachine machine(mask, kOutputRateHz, volumePercent);
    EXPECT_TRUE(machine.startMusic(storedTune()));
    std::vector<std::int16_t> stereo(frames * kOutputChannels);
    machine.render(stereo);
    return stereo;
}

// As EBU R 128 measures it, by libebur128.
struct Level {
    double integratedLufs;
    double truePeakDbtp;
};

Level levelOf(std::span<const std::int16_t> stereo) {
    const std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(kOutputChannels, kOutputRateHz, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* state) { ebur128_destroy(&state); });
    EXPECT_NE(meter, nullptr);
    EXPECT_EQ(ebur128_add_frames_short(meter.get(), stereo.data(), stereo.size() / kOutputChannels),
              EBUR128_SUCCESS);
    Level level{};
    EXPECT_EQ(ebur128_loudness_global(meter.get(), &level.integratedLufs), EBUR128_SUCCESS);
    double peak = 0;
    for (unsigned channel = 0; channel < kOutputChannels; ++channel) {
        double channelPeak = 0;
        EXPECT_EQ(ebur128_true_peak(meter.get(), channel, &channelPeak), EBUR128_SUCCESS);
        peak = std::max(peak, channelPeak);
    }
    level.truePeakDbtp = 20 * std::log10(peak);
    return level;
}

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

// The level video sites play at is about -14 LUFS; the default sits a little under it, and its true
// peaks leave a lossy encoder's overshoot room below full scale.
TEST(MusicMachine, TheDefaultVolumePlaysTheFirstLoopAtMinusSixteenLufs) {
    const Level level = levelOf(renderTune(kFirstLoopFrames, kDefaultVolumePercent));
    std::cout << "first loop: " << level.integratedLufs << " LUFS, true peak " << level.truePeakDbtp
              << " dBTP\n";
    EXPECT_NEAR(level.integratedLufs, -16.0, 0.5);
    EXPECT_LT(level.truePeakDbtp, -1.0);
}

// Other volumes scale the default's samples; past full scale they saturate rather than wrap round
// to the other sign.
TEST(MusicMachine, VolumeScalesTheDefaultAndSaturatesAtFullScale) {
    constexpr std::size_t kFrames = 10 * kOutputRateHz;
    const std::vector<std::int16_t> standard = renderTune(kFrames, kDefaultVolumePercent);
    // Beyond the most, the most.
    for (const std::uint32_t percent :
         {0u, 1u, 50u, 99u, 150u, 200u, kMaxVolumePercent + 1, 1000u}) {
        const std::vector<std::int16_t> stream = renderTune(kFrames, percent);
        const double ratio = std::min(percent, kMaxVolumePercent) / 100.0;
        // The default's rounding scaled, this one's, and that of the gain itself.
        const double tolerance = 0.5 * ratio + 0.75;
        std::size_t saturated = 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            const double wanted = std::clamp(standard[i] * ratio, -32'768.0, 32'767.0);
            ASSERT_LE(std::abs(stream[i] - wanted), tolerance)
                << "volume " << percent << ", sample " << i;
            saturated += stream[i] == 32'767 || stream[i] == -32'768;
        }
        if (ratio <= 1.0) {
            EXPECT_EQ(saturated, 0u) << "volume " << percent;
        } else if (ratio == 2.0) {
            EXPECT_GT(saturated, 0u) << "volume " << percent << " never reaches full scale";
        }
    }
}

// The page's control changes the volume as the music plays: only the level changes, from the next
// frame on, and the music goes on in step.
TEST(MusicMachine, ChangingTheVolumeKeepsTheMusicInStep) {
    constexpr std::size_t kFrames = 3 * kOutputRateHz;
    constexpr std::size_t kChangeAt = kOutputRateHz + 123;
    const std::vector<std::int16_t> quiet = renderTune(kFrames, 0);
    const std::vector<std::int16_t> standard = renderTune(kFrames, kDefaultVolumePercent);
    ASSERT_EQ(rms(quiet), 0.0);

    NoInterruptMask mask;
    MusicMachine machine(mask, kOutputRateHz, 0);
    ASSERT_TRUE(machine.startMusic(storedTune()));
    std::vector<std::int16_t> stream(kFrames * kOutputChannels);
    machine.render(std::span(stream).first(kChangeAt * kOutputChannels));
    machine.setVolume(kDefaultVolumePercent);
    machine.render(std::span(stream).subspan(kChangeAt * kOutputChannels));
    EXPECT_TRUE(
        std::equal(stream.begin(), stream.begin() + kChangeAt * kOutputChannels, quiet.begin()));
    EXPECT_TRUE(std::equal(stream.begin() + kChangeAt * kOutputChannels, stream.end(),
                           standard.begin() + kChangeAt * kOutputChannels));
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
