#include <benchmark/benchmark.h>
#include <sixel.h>

#include <jxl/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_board.h"
#include "door/pictures/cell_encoder.h"
#include "door/pictures/cell_fidelity.h"
#include "door/pictures/cell_frames.h"
#include "door/pictures/jpeg_xl_encoder.h"
#include "door/pictures/picture_encoders.h"
#include "door/pictures/sixel_encoder.h"
#include "driver/picture.h"
#include "tables/palette.h"

namespace tav0lin::door {
namespace {

// Frames 1..700 of seed 0: the tunnel and plasma move every frame, the captions cycle.
constexpr int kRunFrames = 700;
// Only converts bytes per frame into a rate for the report; no benchmark is paced by it.
constexpr double kDoorFramesPerSecond = 35.0;

// The run is made on the first call and shared after that, so its cost falls outside the timed
// loops and the encoders are compared on identical input.
const std::vector<Plane>& runFrames() {
    static const std::vector<Plane> frames = [] {
        auto picture = std::make_unique<Picture>();
        startPicture(*picture, benchBoard(), 0);
        std::vector<Plane> made(kRunFrames);
        for (auto& frame : made) {
            makeFrame(*picture);
            // makeFrame draws into the picture's one frame buffer, so each frame is copied out
            // before the next overwrites it.
            frame = picture->frameBuffer;
        }
        return made;
    }();
    return frames;
}

// A kB is 1,000 bytes here: 10,000 bytes per frame are reported as 350 kB/s.
void reportBytes(benchmark::State& state, double bytesPerFrame) {
    state.counters["bytes_per_frame"] = bytesPerFrame;
    state.counters["kB_per_s_at_35fps"] = bytesPerFrame * kDoorFramesPerSecond / 1000.0;
}

// The door's tolerance for 16 and 256 colours.
int indexedTolerance(ColourDepth depth) {
    return depth == ColourDepth::kXterm256 ? kXterm256ToleranceDeltaE
                                           : kSixteenColourToleranceDeltaE;
}

// The benchmarks' geometry argument is an index into these tables, so a new entry is measured only
// once its index is added to the registration.
const TerminalGeometry kTextGeometries[] = {{80, 25}, {132, 50}};
const TerminalGeometry kSixelGeometries[] = {{80, 25, 640, 400}, {100, 40, 1000, 800}};

// Text tiers (depth in ColourDepth's order; tolerance for true colour, 16 colours with the door's):
// the run's average bytes per frame as sent, changes only after the first frame, and the time per
// frame cycling through the run.
void BM_DoorCells(benchmark::State& state) {
    const auto depth = static_cast<ColourDepth>(state.range(0));
    const TerminalGeometry geometry = kTextGeometries[state.range(1)];
    const auto tolerance = static_cast<int>(state.range(2));
    const auto& frames = runFrames();
    auto encoder = std::make_unique<CellEncoder>();
    startCellEncoder(*encoder, geometry,
                     {depth, TextEncoding::kCp437, false, tolerance, indexedTolerance(depth)},
                     kPalette);
    double bytes = 0;
    for (const Plane& frame : frames) {
        bytes += static_cast<double>(encodeCells(*encoder, frame).size());
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeCells(*encoder, frames[next]).data());
        next = (next + 1) % frames.size();
    }
    reportBytes(state, bytes / kRunFrames);
}
BENCHMARK(BM_DoorCells)
    ->ArgNames({"depth", "geometry", "tolerance"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {0}})
    ->ArgsProduct({{0}, {0, 1}, {0, 2, 4, 5, 6, 8}})
    ->Unit(benchmark::kMicrosecond);

// How near each text form at 80x25 comes to the picture over the run, as the door sends it (with
// its tolerances), in CP437 or UTF-8: the mean CIE76 difference and the PSNR of every
// cell half against the frame averaged over the same pixels, and the bytes a second at 35 frames.
void BM_DoorCellFidelity(benchmark::State& state) {
    const auto depth = static_cast<ColourDepth>(state.range(0));
    const auto& frames = runFrames();
    CellOptions options{depth, state.range(1) == 1 ? TextEncoding::kUtf8 : TextEncoding::kCp437};
    if (depth == ColourDepth::kTrueColour) {
        options.trueColourTolerance = kTrueColourToleranceSteps;
    }
    options.indexedToleranceDeltaE = indexedTolerance(depth);
    auto encoder = std::make_unique<CellEncoder>();
    FidelityTally tally;
    double bytes = 0;
    for (auto _ : state) {
        startCellEncoder(*encoder, {80, 25}, options, kPalette);
        tally = {};
        bytes = 0;
        for (const Plane& frame : frames) {
            bytes += static_cast<double>(encodeCells(*encoder, frame).size());
            tallyFidelity(tally, *encoder, frame);
        }
    }
    state.counters["mean_delta_e"] = tally.meanDeltaE();
    state.counters["mean_hue_error"] = tally.meanHueError();
    state.counters["blue_colours"] = static_cast<double>(tally.blueColours.size());
    state.counters["psnr_db"] = tally.psnr();
    reportBytes(state, bytes / kRunFrames);
}
BENCHMARK(BM_DoorCellFidelity)
    ->ArgNames({"depth", "utf8"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What quadrant blocks could gain over half blocks in 24-bit colour at 80x25, at best: each cell's
// four quarters (the picture averaged over each) against the half block's split (upper, lower) and
// against the best of the seven splits quadrant characters draw, each side its exact mean colour,
// as mean CIE76 per quarter over every 70th frame of the run. It leaves out what more splits cost
// in bytes.
void BM_DoorQuadrantGain(benchmark::State& state) {
    const auto& frames = runFrames();
    const TextLayout layout = textLayout({80, 25}, false);
    const TextLayout quarters{layout.column, layout.row, 2 * layout.columns, layout.rows};
    const DisplayColours colours = displayColours(kPalette);
    double halfBlock = 0;
    double quadrant = 0;
    std::uint64_t measured = 0;
    // Which quarters (top left, top right, bottom left, bottom right) take the foreground; the
    // first is the half block's.
    constexpr std::array<unsigned, 8> kSplits = {0b0011, 0b0000, 0b0001, 0b0010,
                                                 0b0100, 0b1000, 0b0101, 0b1001};
    for (auto _ : state) {
        halfBlock = 0;
        quadrant = 0;
        measured = 0;
        for (std::size_t f = 69; f < frames.size(); f += 70) {
            for (int row = 0; row < layout.rows; ++row) {
                for (int column = 0; column < layout.columns; ++column) {
                    std::array<Rgb, 4> quarter{};
                    std::array<Lab, 4> lab{};
                    for (std::size_t q = 0; q < 4; ++q) {
                        quarter[q] = pictureAverage(frames[f], colours, quarters,
                                                    2 * column + static_cast<int>(q % 2),
                                                    2 * row + static_cast<int>(q / 2));
                        lab[q] = labOf(quarter[q]);
                    }
                    double best = 1e9;
                    for (const unsigned split : kSplits) {
                        std::array<std::array<int, 4>, 2> sums{};
                        for (std::size_t q = 0; q < 4; ++q) {
                            auto& sum = sums[(split >> q & 1U) != 0 ? 1 : 0];
                            sum[0] += quarter[q].red;
                            sum[1] += quarter[q].green;
                            sum[2] += quarter[q].blue;
                            ++sum[3];
                        }
                        double error = 0;
                        for (std::size_t q = 0; q < 4; ++q) {
                            const auto& sum = sums[(split >> q & 1U) != 0 ? 1 : 0];
                            const auto mean = [&](int c) {
                                return static_cast<std::uint8_t>(
                                    (sum[static_cast<std::size_t>(c)] + sum[3] / 2) / sum[3]);
                            };
                            error += deltaE(labOf({mean(0), mean(1), mean(2)}), lab[q]);
                        }
                        if (split == kSplits[0]) {
                            halfBlock += error;
                        }
                        best = std::min(best, error);
                    }
                    quadrant += best;
                    measured += 4;
                }
            }
        }
    }
    state.counters["half_block_delta_e"] = halfBlock / static_cast<double>(measured);
    state.counters["quadrant_delta_e"] = quadrant / static_cast<double>(measured);
}
BENCHMARK(BM_DoorQuadrantGain)->Iterations(1)->Unit(benchmark::kMillisecond);

// The door's sixel encoder; range(1) = 1 defines the registers in every frame.
void BM_DoorSixel(benchmark::State& state) {
    const auto& frames = runFrames();
    auto encoder = std::make_unique<SixelEncoder>();
    const SixelLayout layout = *sixelLayout(kSixelGeometries[state.range(0)]);
    startSixelEncoder(*encoder, layout, kPalette, {.paletteEveryFrame = state.range(1) == 1});
    std::vector<std::uint8_t> out;
    out.reserve(sixelFrameBytesBound(layout));
    double bytes = 0;
    for (const Plane& frame : frames) {
        out.clear();
        encodeSixelFrame(*encoder, frame, out);
        bytes += static_cast<double>(out.size());
    }
    std::size_t next = 0;
    for (auto _ : state) {
        out.clear();
        encodeSixelFrame(*encoder, frames[next], out);
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % frames.size();
    }
    reportBytes(state, bytes / kRunFrames);
}
BENCHMARK(BM_DoorSixel)
    ->ArgNames({"geometry", "palette_every_frame"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// libsixel's encoder given the same paletted frame and palette (scaled beforehand when the
// layout scales, which the door's encoder does while encoding).
void BM_DoorSixelLibsixel(benchmark::State& state) {
    const auto& frames = runFrames();
    const SixelLayout layout = *sixelLayout(kSixelGeometries[state.range(0)]);
    std::vector<unsigned char> palette(kPaletteEntries * 3);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // libsixel takes three 8-bit components per entry, so the stored components are widened
        // first.
        palette[i] = componentTo8Bit(kPalette[i]);
    }
    sixel_dither_t* dither = nullptr;
    sixel_dither_new(&dither, static_cast<int>(kPaletteEntries), nullptr);
    sixel_dither_set_palette(dither, palette.data());
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    sixel_dither_set_optimize_palette(dither, 1);
    std::size_t written = 0;
    sixel_output_t* output = nullptr;
    // The callback drops the data and only adds up its size. It holds the address of written,
    // which must therefore outlive the output.
    sixel_output_new(
        &output,
        [](char*, int size, void* priv) {
            *static_cast<std::size_t*>(priv) += static_cast<std::size_t>(size);
            return size;
        },
        &written, nullptr);
    std::vector<unsigned char> scaled(static_cast<std::size_t>(layout.width * layout.height));
    // The scaling runs inside the timed loop as well, so libsixel's time includes it. With scaleX
    // 2, columns 4 and 5 both read the frame's column 2.
    const auto encode = [&](const Plane& frame) {
        for (int y = 0; y < layout.height; ++y) {
            for (int x = 0; x < layout.width; ++x) {
                scaled[static_cast<std::size_t>(y * layout.width + x)] =
                    frame[pixelOffset(x / layout.scaleX, y / layout.scaleY)];
            }
        }
        sixel_encode(scaled.data(), layout.width, layout.height, 8, dither, output);
    };
    for (const Plane& frame : frames) {
        encode(frame);
    }
    // Taken before the timed loop, because the encodes there go on adding to written.
    const double bytes = static_cast<double>(written) / kRunFrames;
    std::size_t next = 0;
    for (auto _ : state) {
        encode(frames[next]);
        next = (next + 1) % frames.size();
    }
    reportBytes(state, bytes);
    sixel_output_unref(output);
    sixel_dither_unref(dither);
}
BENCHMARK(BM_DoorSixelLibsixel)
    ->ArgNames({"geometry"})
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);

// The door's SyncTERM form at each distance (range(0) in tenths, 0 for lossless) and effort, for
// the 2x layout (range(2) = 0) or the status line's shrunk 307x192 (1): the median bytes of the
// command a frame takes (base64 included), the mean PSNR of the decoded frame against the exact
// one (2x layout only), and the time per frame, one core.
double decodedPsnr(std::span<const std::uint8_t> codestream, const Plane& frame) {
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, codestream.data(), codestream.size());
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> rgb(kPlaneBytes * 3);
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            JxlDecoderSetImageOutBuffer(decoder, &format, rgb.data(), rgb.size());
        } else if (status != JXL_DEC_FULL_IMAGE) {
            break;
        }
    }
    JxlDecoderDestroy(decoder);
    double squares = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const double d = rgb[i] - componentTo8Bit(kPalette[std::size_t{frame[i / 3]} * 3 + i % 3]);
        squares += d * d;
    }
    const double mean = squares / static_cast<double>(rgb.size());
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// Encodes every frame of the run once to learn the median bytes a frame, then times the encoding
// frame after frame; `encode` appends one frame to `out`.
template <typename Encode>
void timeFrameEncoding(benchmark::State& state, std::vector<std::uint8_t>& out, Encode encode) {
    const auto& frames = runFrames();
    std::vector<double> sizes;
    sizes.reserve(frames.size());
    for (const Plane& frame : frames) {
        out.clear();
        encode(frame, out);
        sizes.push_back(static_cast<double>(out.size()));
    }
    std::nth_element(sizes.begin(), sizes.begin() + kRunFrames / 2, sizes.end());
    std::size_t next = 0;
    for (auto _ : state) {
        out.clear();
        encode(frames[next], out);
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % frames.size();
    }
    reportBytes(state, sizes[kRunFrames / 2]);
}

void BM_DoorJpegXl(benchmark::State& state) {
    const auto& frames = runFrames();
    const JpegXlQuality quality{static_cast<float>(state.range(0)) / 10.0f,
                                static_cast<int>(state.range(1))};
    const JpegXlLayout layout =
        state.range(2) == 0 ? JpegXlLayout{320, 200, 2, 0, 0} : JpegXlLayout{307, 192, 2, 13, 0};
    auto encoder = std::make_unique<JpegXlEncoder>();
    startJpegXlEncoder(*encoder, layout, kPalette, quality);
    std::vector<std::uint8_t> out;
    out.reserve(jpegXlFrameBytesBound(layout));
    double psnr = 0;
    int measured = 0;
    if (state.range(2) == 0) {
        for (std::size_t i = 0; i < frames.size(); i += 10) {
            psnr += decodedPsnr(encodeJpegXlCodestream(*encoder, frames[i]), frames[i]);
            ++measured;
        }
    }
    timeFrameEncoding(state, out, [&](const Plane& frame, std::vector<std::uint8_t>& bytes) {
        encodeJpegXlFrame(*encoder, frame, bytes);
    });
    if (measured > 0) {
        state.counters["psnr_db"] = psnr / measured;
    }
}
BENCHMARK(BM_DoorJpegXl)
    ->ArgNames({"distance_tenths", "effort", "shrunk"})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({10, 1, 0})
    ->Args({15, 1, 0})
    ->Args({20, 1, 0})
    ->Args({20, 2, 0})
    ->Args({20, 3, 0})
    ->Args({25, 1, 0})
    ->Args({30, 1, 0})
    ->Args({40, 1, 0})
    ->Args({60, 1, 0})
    ->Args({20, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The zoomed sixel that SyncTERM draws at 2x: 198 rows, registers once.
void BM_DoorSixelZoomed(benchmark::State& state) {
    auto encoder = std::make_unique<SixelEncoder>();
    const SixelLayout layout = *zoomedSixelLayout({80, 25, 640, 400});
    startSixelEncoder(*encoder, layout, kPalette);
    std::vector<std::uint8_t> out;
    out.reserve(sixelFrameBytesBound(layout));
    timeFrameEncoding(state, out, [&](const Plane& frame, std::vector<std::uint8_t>& bytes) {
        encodeSixelFrame(*encoder, frame, bytes);
    });
}
BENCHMARK(BM_DoorSixelZoomed)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tav0lin::door
