#include <benchmark/benchmark.h>

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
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

enum class Between { kAsleep, kBusy };

// Paced and back-to-back callbacks in alternating one-second blocks in one process, so that both
// see the same machine: on a shared host the time of day moves a callback's cost by more than
// pacing does, and two benchmarks run apart compare the load, not the pacing. Paced is one
// callback every `frames` of sound, with the thread asleep in between or spinning so that the
// core never idles. Only the rendering is timed, per 1,024 frames whatever the callback's size.
// Each iteration is one paced block and one back-to-back block; the counters give both means,
// their ratio, and the lowest and highest ratio of a single pair of blocks.
void BM_MusicCallbackInterleaved(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    constexpr auto kBlock = std::chrono::seconds{1};
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto between = static_cast<Between>(state.range(1));
    const auto period = std::chrono::nanoseconds{std::chrono::seconds{1}} * frames / kOutputRateHz;
    const double per1024 = double{kCallbackFrames} / frames;
    NoInterruptMask mask;
    MusicMachine machine(mask);
    machine.startMusic(storedTune());
    std::vector<std::int16_t> buffer(frames * kOutputChannels);
    const auto renderTimed = [&machine, &buffer] {
        const Clock::time_point start = Clock::now();
        machine.render(buffer);
        benchmark::DoNotOptimize(buffer.data());
        return Clock::now() - start;
    };

    struct Block {
        Clock::duration rendering{};
        std::int64_t callbacks = 0;
        double mean() const { return Seconds(rendering).count() / static_cast<double>(callbacks); }
    };
    Block pacedTotal;
    Block backToBackTotal;
    double lowestRatio = 0;
    double highestRatio = 0;
    for (auto _ : state) {
        Block paced;
        const Clock::time_point pacedEnd = Clock::now() + kBlock;
        for (Clock::time_point due = Clock::now(); due < pacedEnd; due += period) {
            if (between == Between::kAsleep) {
                std::this_thread::sleep_until(due);
            } else {
                while (Clock::now() < due) {
                }
            }
            paced.rendering += renderTimed();
            ++paced.callbacks;
        }
        Block backToBack;
        for (const Clock::time_point end = Clock::now() + kBlock; Clock::now() < end;) {
            backToBack.rendering += renderTimed();
            ++backToBack.callbacks;
        }
        const double ratio = paced.mean() / backToBack.mean();
        const bool first = pacedTotal.callbacks == 0;
        lowestRatio = first ? ratio : std::min(lowestRatio, ratio);
        highestRatio = first ? ratio : std::max(highestRatio, ratio);
        for (auto [total, block] :
             {std::pair{&pacedTotal, &paced}, {&backToBackTotal, &backToBack}}) {
            total->rendering += block->rendering;
            total->callbacks += block->callbacks;
        }
        state.SetIterationTime(Seconds(paced.rendering + backToBack.rendering).count() * per1024 /
                               static_cast<double>(paced.callbacks + backToBack.callbacks));
    }
    constexpr double kMsPerSecond = 1000;
    state.counters["paced_ms"] = pacedTotal.mean() * per1024 * kMsPerSecond;
    state.counters["back_to_back_ms"] = backToBackTotal.mean() * per1024 * kMsPerSecond;
    state.counters["paced_per_back_to_back"] = pacedTotal.mean() / backToBackTotal.mean();
    state.counters["lowest_ratio"] = lowestRatio;
    state.counters["highest_ratio"] = highestRatio;
    state.counters["paced_core_share"] =
        pacedTotal.mean() * per1024 / (double{kCallbackFrames} / kOutputRateHz);
}
// Ten pairs of one-second blocks each: the intro's callback, the same with the core kept busy,
// and a device buffer four times as large.
constexpr int kInterleavedRounds = 10;
BENCHMARK(BM_MusicCallbackInterleaved)
    ->ArgNames({"frames", "busy"})
    ->Args({kCallbackFrames, static_cast<int>(Between::kAsleep)})
    ->Args({kCallbackFrames, static_cast<int>(Between::kBusy)})
    ->Args({4 * kCallbackFrames, static_cast<int>(Between::kAsleep)})
    ->Iterations(kInterleavedRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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

// The player driving one of libadplug's emulators: the bank goes to the emulator's chip selection,
// as its other players do; Ken Silverman's and MAME's emulators are OPL2s and drop or mix the
// second bank, so they measure what they cost, not how the tune sounds through them.
class AdplugBus final : public OplBus {
  public:
    explicit AdplugBus(Copl& chip) : chip_(chip) {}
    void write(OplRegister reg, std::uint8_t value) override {
        chip_.setchip(reg >> 8);
        chip_.write(reg & 0xFF, value);
    }

  private:
    Copl& chip_;
};

enum class Emulator { kNuked, kWoody, kKen, kMame };

std::unique_ptr<Copl> makeEmulator(Emulator emulator) {
    constexpr bool k16Bit = true;
    constexpr bool kStereo = true;
    switch (emulator) {
        case Emulator::kNuked: return std::make_unique<CNemuopl>(kOutputRateHz);
        case Emulator::kWoody: return std::make_unique<CWemuopl>(kOutputRateHz, k16Bit, kStereo);
        case Emulator::kKen: return std::make_unique<CKemuopl>(kOutputRateHz, k16Bit, kStereo);
        case Emulator::kMame: break;
    }
    return std::make_unique<CEmuopl>(kOutputRateHz, k16Bit, kStereo);
}

// One 1,024-frame callback of the tune through each emulator, back to back, the player ticking
// at 50 Hz: what the music would cost with another emulator in place of Nuked.
void BM_MusicThroughEmulator(benchmark::State& state) {
    constexpr std::uint32_t kFramesPerTick = kOutputRateHz / kMusicTickRateHz;
    const std::unique_ptr<Copl> chip = makeEmulator(static_cast<Emulator>(state.range(0)));
    AdplugBus bus(*chip);
    MusicPlayer player(bus);
    player.playerInit(storedTune());
    std::vector<std::int16_t> buffer(kCallbackFrames * kOutputChannels);
    std::uint32_t framesToTick = kFramesPerTick;
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < kCallbackFrames;) {
            const std::uint32_t frames = std::min(kCallbackFrames - done, framesToTick);
            chip->update(buffer.data() + done * kOutputChannels, static_cast<int>(frames));
            done += frames;
            framesToTick -= frames;
            if (framesToTick == 0) {
                player.playerTick();
                framesToTick = kFramesPerTick;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    reportShareOfCore(state, double{kCallbackFrames} / kOutputRateHz);
}
BENCHMARK(BM_MusicThroughEmulator)
    ->ArgName("emulator")
    ->Arg(static_cast<int>(Emulator::kNuked))
    ->Arg(static_cast<int>(Emulator::kWoody))
    ->Arg(static_cast<int>(Emulator::kKen))
    ->Arg(static_cast<int>(Emulator::kMame));

}  // namespace
}  // namespace tav0lin
