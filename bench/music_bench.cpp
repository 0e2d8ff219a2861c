#include <benchmark/benchmark.h>

#include <cstdint>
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
