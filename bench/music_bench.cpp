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

// The same callback paced as the audio thread runs it: one every 21.3 ms of sound, asleep in
// between. Only the rendering is timed, so the figure compares directly with BM_MusicCallback's.
void BM_MusicCallbackPaced(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto period = std::chrono::nanoseconds{std::chrono::seconds{1}} * frames / kOutputRateHz;
    NoInterruptMask mask;
    MusicMachine machine(mask);
    machine.startMusic(storedTune());
    std::vector<std::int16_t> buffer(frames * kOutputChannels);
    Clock::time_point due = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(due);
        const Clock::time_point start = Clock::now();
        machine.render(buffer);
        benchmark::DoNotOptimize(buffer.data());
        const Clock::time_point end = Clock::now();
        // Per 1,024 frames whatever the callback's size, for side-by-side reading.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() *
                               kCallbackFrames / frames);
        due = start + period;
    }
    reportShareOfCore(state, double{kCallbackFrames} / kOutputRateHz);
}
// Three seconds of sound each.
BENCHMARK(BM_MusicCallbackPaced)
    ->Arg(kCallbackFrames)
    ->Iterations(3 * kOutputRateHz / kCallbackFrames)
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
