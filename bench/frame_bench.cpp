/*
 * Times the stages of a frame separately and then together, with plain copies and a bare table
 * lookup as floors to read them against. Each benchmark that needs a picture starts its own from
 * the same board and seed, does its preparation untimed, and then repeats one stage on that
 * picture, so state such as the captions and phases carries over between iterations. DoNotOptimize
 * and ClobberMemory make the compiler treat the results as used, or it could drop the work.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_board.h"
#include "bench/copy_baseline.h"
#include "driver/icon.h"
#include "driver/picture.h"
#include "frame/captions.h"
#include "frame/compositing.h"
#include "frame/plasma.h"
#include "frame/scaler.h"
#include "frame/true_colour.h"

namespace tav0lin {
namespace {

// Fixed, so that runs of the benchmarks start from the same picture and can be compared.
constexpr std::uint16_t kSeed = 0x1234;

// A new picture for each caller, so captions or phases moved on by one benchmark do not leak into
// the next.
std::unique_ptr<Picture> startedPicture() {
    auto picture = std::make_unique<Picture>();
    startPicture(*picture, benchBoard(), kSeed);
    return picture;
}

// loadPalette hands over the entries one by one; they are packed into 32-bit colours here, before
// the timed loop, so the conversions are measured without this cost.
TrueColourPalette storedTrueColourPalette() {
    TrueColourPalette palette{};
    loadPalette([&](std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        palette[index] = trueColour(red, green, blue);
    });
    return palette;
}

// Baseline: a plain copy of about what one frame touches.
void BM_BaselineCopy320KB(benchmark::State& state) {
    timePlainCopy(state, 320'000);
}
BENCHMARK(BM_BaselineCopy320KB);

// Baseline: the unavoidable core of the tunnel, one precomputed 16-bit texel index per pixel.
void BM_BaselineTunnelCore(benchmark::State& state) {
    const auto picture = startedPicture();
    std::vector<std::uint16_t> texelIndex(kPlaneBytes);
    for (std::size_t o = 0; o < kPlaneBytes; ++o) {
        // Distance is the high byte and angle the low one: distance 3 and angle 16 give 3 * 256 +
        // 16 = 784.
        texelIndex[o] =
            static_cast<std::uint16_t>(picture->tunnel.distance[o] << 8 | picture->tunnel.angle[o]);
    }
    // Fills the texture once. The offsets it returns are dropped, since the baseline leaves out
    // the work of applying them.
    generatePlasma(picture->texture, picture->sineTable, picture->phases);
    for (auto _ : state) {
        for (std::size_t o = 0; o < kPlaneBytes; ++o) {
            picture->frameBuffer[o] = picture->texture[texelIndex[o]];
        }
        benchmark::DoNotOptimize(picture->frameBuffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BaselineTunnelCore);

void BM_GeneratePlasma(benchmark::State& state) {
    const auto picture = startedPicture();
    for (auto _ : state) {
        // The returned offsets are kept alive by DoNotOptimize, the texture by the ClobberMemory
        // after it.
        benchmark::DoNotOptimize(
            generatePlasma(picture->texture, picture->sineTable, picture->phases));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GeneratePlasma);

void BM_RenderTunnel(benchmark::State& state) {
    const auto picture = startedPicture();
    // The plasma and offsets are made once, so each iteration draws the same view and the plasma's
    // cost stays out.
    const TunnelOffsets offsets =
        generatePlasma(picture->texture, picture->sineTable, picture->phases);
    for (auto _ : state) {
        renderTunnel(picture->frameBuffer, picture->texture, picture->tunnel, offsets);
        benchmark::DoNotOptimize(picture->frameBuffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderTunnel);

// Averaged over whole caption cycles, so the seven caption frames weigh in as they occur.
void BM_StepCaptions(benchmark::State& state) {
    const auto picture = startedPicture();
    for (auto _ : state) {
        stepCaptions(picture->captions, picture->captionTexts, picture->overlay, picture->backdrop);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StepCaptions);

// Brings on a caption in every iteration, so this is the cost of a change alone, where
// BM_StepCaptions averages it with the steps between.
void BM_ShowNextCaption(benchmark::State& state) {
    const auto picture = startedPicture();
    for (auto _ : state) {
        showNextCaption(picture->captions, picture->captionTexts, picture->overlay,
                        picture->backdrop);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShowNextCaption);

void BM_AddOverlay(benchmark::State& state) {
    const auto picture = startedPicture();
    // Puts a caption into the overlay first, so that it is not measured as startPicture left it.
    showNextCaption(picture->captions, picture->captionTexts, picture->overlay, picture->backdrop);
    for (auto _ : state) {
        // The frame buffer is not redrawn in between, so the overlay is added onto its own earlier
        // result; only the time counts here, not the picture.
        addOverlay(picture->frameBuffer, picture->overlay);
        benchmark::DoNotOptimize(picture->frameBuffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddOverlay);

void BM_ConvertToTrueColour(benchmark::State& state) {
    const auto picture = startedPicture();
    const TrueColourPalette palette = storedTrueColourPalette();
    std::vector<std::uint32_t> pixels(kPlaneBytes);
    for (auto _ : state) {
        // The function takes a span whose length is part of its type, so the vector must hold
        // exactly kPlaneBytes pixels and the length is given explicitly.
        convertToTrueColour(picture->frameBuffer, palette,
                            std::span<std::uint32_t, kPlaneBytes>(pixels.data(), kPlaneBytes));
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertToTrueColour);

// The 8-bit frame the intro hands to the display: plasma, tunnel, caption step, overlay.
void BM_WholeFrame(benchmark::State& state) {
    const auto picture = startedPicture();
    for (auto _ : state) {
        // Frames follow one another on one picture, so over many iterations the caption changes
        // are averaged in.
        makeFrame(*picture);
        benchmark::DoNotOptimize(picture->frameBuffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WholeFrame);

// A frame gone through unseen after a stall, averaged over the caption cycle's changes.
void BM_SkipFrame(benchmark::State& state) {
    const auto picture = startedPicture();
    for (auto _ : state) {
        skipFrame(*picture);
        benchmark::DoNotOptimize(picture->phases);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SkipFrame);

// The floor for showing the picture at a window size: a plain copy of the window's bytes.
void BM_BaselineCopyWindow(benchmark::State& state) {
    // Four bytes per 32-bit pixel: 1280 by 960 copies 4,915,200 bytes. The sizes match those of
    // BM_ScaleToTrueColour, so the two can be read side by side.
    timePlainCopy(state, static_cast<std::size_t>(state.range(0) * state.range(1)) * 4);
}
BENCHMARK(BM_BaselineCopyWindow)->Args({1280, 960})->Args({1920, 1440})->Args({3840, 2160});

// One frame through the palette and scaled into a window-sized 32-bit picture.
void BM_ScaleToTrueColour(benchmark::State& state) {
    const auto picture = startedPicture();
    // One real frame is made untimed and scaled again and again.
    makeFrame(*picture);
    const TrueColourPalette palette = storedTrueColourPalette();
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (auto _ : state) {
        scaleToTrueColour(picture->frameBuffer, palette, {pixels, width, height, width});
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes written to the window-sized picture, not those read from the frame, so the
    // rate compares directly with the plain copy's.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size() * 4));
}
BENCHMARK(BM_ScaleToTrueColour)->Args({1280, 960})->Args({1920, 1440})->Args({3840, 2160});

void BM_Startup(benchmark::State& state) {
    auto picture = std::make_unique<Picture>();
    for (auto _ : state) {
        // Restarts the same picture each time; allocating the Picture itself and parsing the board
        // are not counted, the board unless this is the first use of benchBoard.
        startPicture(*picture, benchBoard(), kSeed);
        benchmark::ClobberMemory();
    }
    state.SetLabel("sine table, palette, backdrop, overlay, tunnel tables");
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond);

// The window's icon, made as the intro starts.
void BM_MakeIconTile(benchmark::State& state) {
    for (auto _ : state) {
        // The tile is made and destroyed within the iteration, so both are timed.
        IconTile tile = makeIconTile();
        benchmark::DoNotOptimize(tile.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MakeIconTile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tav0lin
