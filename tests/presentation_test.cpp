/*
 * Checks two independent helpers: one tells a software rasteriser from a GPU by its renderer
 * string, the other turns a run's statistics into a report. Both get hand-written input, so no
 * window or graphics driver is involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/gpu_check.h"
#include "desktop/running_stats.h"

namespace tav0lin {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// "LLVM" alone must not count as software, since the AMD and SVGA3D strings contain it too. An
// empty string counts as a GPU.
TEST(SoftwareRasteriser, IsToldFromAGpuByTheOpenGlRendererString) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"GDI Generic", true},
        {"Apple Software Renderer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
        {"SVGA3D; build: RELEASE; LLVM;", false},
        {"virgl (AMD Radeon RX 6800)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSoftwareRasteriser(c.renderer), c.software) << '"' << c.renderer << '"';
    }
}

TEST(RunningStats, ReportGivesCountsMeansWorstAndShareOfACore) {
    RunningStats stats;
    stats.framesShown = 350;
    stats.framesLate = 2;
    stats.presentation = "window surface (no accelerated renderer)";
    // 61.25 ms lies exactly halfway between two printable values; the report is expected to show
    // the even one, 61.2.
    stats.firstFrameAfter = microseconds{61'250};
    // The divisor for every share of a core: 50 ms of presenting in 10 s is 0.50 %.
    stats.showing = milliseconds{10'000};
    // Means divide by the samples added, not by framesShown: 400 us over two samples is 0.200 ms,
    // although 350 frames were shown.
    for (const auto time : {microseconds{100}, microseconds{300}}) {
        stats.making.add(time);
    }
    stats.presenting.add(milliseconds{50});
    // These sum to 2.1 ms: a mean of 0.700 ms over three callbacks, and 0.021 % of 10 s, printed
    // as 0.02.
    for (const auto time : {microseconds{400}, microseconds{500}, microseconds{1'200}}) {
        stats.audio.add(time);
    }
    stats.audioFramesPerCallback = 1024;
    EXPECT_EQ(formatRunningStats(stats),
              "tav0lin: 350 frames shown, 2 late; first frame 61.2 ms after start\n"
              "tav0lin: presentation: window surface (no accelerated renderer)\n"
              "tav0lin: making: mean 0.200 ms, worst 0.300 ms per frame, 0.00 % of one core\n"
              "tav0lin: presenting: mean 50.000 ms, worst 50.000 ms per frame, 0.50 % of one "
              "core\n"
              "tav0lin: audio: mean 0.700 ms, worst 1.200 ms per callback of 1024 sound frames, "
              "0.02 % of one core\n");
}

// With no samples and no showing time, both the means and the shares would divide by zero. They
// must print as zeros, while audio gets a wording of its own.
TEST(RunningStats, ReportOfARunWithoutFramesOrSoundDividesByNothing) {
    RunningStats stats;
    stats.presentation = "window surface";
    EXPECT_EQ(formatRunningStats(stats),
              "tav0lin: 0 frames shown, 0 late; first frame 0.0 ms after start\n"
              "tav0lin: presentation: window surface\n"
              "tav0lin: making: mean 0.000 ms, worst 0.000 ms per frame, 0.00 % of one core\n"
              "tav0lin: presenting: mean 0.000 ms, worst 0.000 ms per frame, 0.00 % of one core\n"
              "tav0lin: audio: none rendered\n");
}

}  // namespace
}  // namespace tav0lin
