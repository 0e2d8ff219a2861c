#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/bench_board.h"
#include "bench/copy_baseline.h"
#include "driver/picture.h"
#include "tools/frame_scaler.h"

namespace tav0lin {
namespace {

constexpr std::uint16_t kSeed = 0x1234;

// The floor for a video frame: a plain copy of its RGB bytes.
void BM_BaselineCopyVideoFrame(benchmark::State& state) {
    timePlainCopy(state, static_cast<std::size_t>(state.range(0) * state.range(1)) * 3);
}
BENCHMARK(BM_BaselineCopyVideoFrame)->Args({960, 720})->Args({1600, 1200})->Args({3200, 2400});

// One frame through the palette, scaled as the window shows it, into the RGB the encoder reads.
void BM_ScaleVideoFrame(benchmark::State& state) {
    auto picture = std::make_unique<Picture>();
    startPicture(*picture, benchBoard(), kSeed);
    makeFrame(*picture);
    FrameScaler scaler(
        {static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))});
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto rgb = scaler.scale(picture->frameBuffer);
        bytes = rgb.size();
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ScaleVideoFrame)->Args({960, 720})->Args({1600, 1200})->Args({3200, 2400});

}  // namespace
}  // namespace tav0lin
