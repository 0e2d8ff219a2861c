#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "data/tune.h"
#include "machine/music_machine.h"
#include "music/music_clock.h"
#include "music/music_player.h"

namespace tav0lin {
namespace {

constexpr std::uint32_t kCallbackFrames = 1024;

// Reports how much of one core the work takes while it keeps up with real time.
void reportShareOfCore(benchmark::State& state, double audioSecondsPerIteration) {
    state.counters["core_share"] =
        benchmark::Counter(audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// One audio callback of the intro: the chip's output, with the player ticking at 50 Hz.
void BM_MusicCallback(benchmark::State& state) {
    NoInterruptMask mask;
    MusicMachine machine(mask);
    machine.startMusic(storedTune());
    std::vector<std::int16_t> buffer(kCallbackFrames * kOutputChannels);
    for (auto _ : state) {
        machine.render(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportShareOfCore(state, double{kCallbackFrames} / kOutputRateHz);
}
BENCHMARK(BM_MusicCallback);

enum class Between { Asleep, Busy };

// The same callback paced as the audio thread runs it: one every `frames` of sound, with the
// thread asleep in between, or spinning so that the core never idles (which tells a processor
// slowed by idling from one that lost what it had learnt of this code). Only the rendering is
// timed, per 1,024 frames whatever the callback's size, so the figures read side by side with
// BM_MusicCallback's.
void BM_MusicCallbackPaced(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto between = static_cast<Between>(state.range(1));
    const auto period = std::chrono::nanoseconds{std::chrono::seconds{1}} * frames / kOutputRateHz;
    NoInterruptMask mask;
    MusicMachine machine(mask);
    machine.startMusic(storedTune());
    std::vector<std::int16_t> buffer(frames * kOutputChannels);
    Clock::time_point due = Clock::now();
    for (auto _ : state) {
        if (between == Between::Asleep) {
            std::this_thread::sleep_until(due);
        } else {
            while (Clock::now() < due) {
            }
        }
        const Clock::time_point start = Clock::now();
        machine.render(buffer);
        benchmark::DoNotOptimize(buffer.data());
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() *
                               kCallbackFrames / frames);
        due = start + period;
    }
    reportShareOfCore(state, double{kCallbackFrames} / kOutputRateHz);
}
// Four seconds of sound each: the intro's callback, the same with the core kept busy, and a
// device buffer four times as large.
constexpr int kPacedSeconds = 4;
BENCHMARK(BM_MusicCallbackPaced)
    ->ArgNames({"frames", "busy"})
    ->Args({kCallbackFrames, static_cast<int>(Between::Asleep)})
    ->Args({kCallbackFrames, static_cast<int>(Between::Busy)})
    ->Iterations(kPacedSeconds* kOutputRateHz / kCallbackFrames)
    ->UseManualTime();
BENCHMARK(BM_MusicCallbackPaced)
    ->ArgNames({"frames", "busy"})
    ->Args({4 * kCallbackFrames, static_cast<int>(Between::Asleep)})
    ->Iterations(kPacedSeconds* kOutputRateHz / (4 * kCallbackFrames))
    ->UseManualTime();

// The emulator alone, with nothing playing: the floor under the callback.
void BM_ChipOnly(benchmark::State& state) {
    OplChip chip(kOutputRateHz);
    std::vector<std::int16_t> buffer(kCallbackFrames * kOutputChannels);
    for (auto _ : state) {
        chip.render(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportShareOfCore(state, double{kCallbackFrames} / kOutputRateHz);
}
BENCHMARK(BM_ChipOnly);

class DiscardingBus final : public OplBus {
  public:
    void write(OplRegister, std::uint8_t value) override { benchmark::DoNotOptimize(value); }
};

// The player alone: one 50 Hz tick.
void BM_PlayerTick(benchmark::State& state) {
    DiscardingBus bus;
    MusicPlayer player(bus);
    player.playerInit(storedTune());
    for (auto _ : state) {
        player.playerTick();
    }
    reportShareOfCore(state, 1.0 / kMusicTickRateHz);
}
BENCHMARK(BM_PlayerTick);

}  // namespace
}  // namespace tav0lin
