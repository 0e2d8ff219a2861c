#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_board.h"
#include "tools/frame_capture.h"
#include "tools/output_files.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

constexpr int kFramesPerRun = 1000;
constexpr std::size_t kRawFrameBytes = 64'000;

// A scratch folder of the benchmark's own, removed at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string name = (fs::temp_directory_path() / "tav0lin-files-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = name;
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::vector<fs::path> frameNames(const fs::path& folder, int frames = kFramesPerRun) {
    std::vector<fs::path> names;
    for (int frame = 1; frame <= frames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.raw", frame);
        names.push_back(folder / name);
    }
    return names;
}

// Baseline: the floor for a run of raw frames, each file opened, written in one call and closed.
void writePlainly(const fs::path& folder, bool newFolder, const std::vector<fs::path>& names,
                  const std::vector<std::uint8_t>& frame) {
    if (newFolder) {
        fs::create_directory(folder);
    }
    for (const fs::path& name : names) {
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0 ||
            ::write(descriptor, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            std::perror(name.c_str());
            std::exit(1);
        }
        ::close(descriptor);
    }
}

// As the capture tool writes --raw frames: staged, and all put in place at the commit.
void writeThroughRun(const fs::path& folder, const std::vector<fs::path>& names,
                     const std::vector<std::uint8_t>& frame) {
    OutputRun run;
    run.createFolders(folder);
    for (const fs::path& name : names) {
        OutputFile file = run.create(name);
        file.write(frame);
        run.finish(std::move(file));
    }
    run.commit();
}

// A run of 1,000 raw frames. The first argument: 0, the plain floor; 1, the output run. The
// second: 0, into a folder that is there; 1, into a new one, made by the run (as a capture into a
// new --out). Run interleaved (--benchmark_enable_random_interleaving) so all see the same
// machine. Each run goes into a folder of its own, so none finds the last run's names in the
// caches.
void BM_RawFrameFiles(benchmark::State& state) {
    const ScratchFolder scratch;
    const fs::path folder = scratch.path() / "frames";
    const std::vector<fs::path> names = frameNames(folder);
    const std::vector<std::uint8_t> frame(kRawFrameBytes, 0x5a);
    const bool throughRun = state.range(0) == 1;
    const bool newFolder = state.range(1) == 1;
    for (auto _ : state) {
        if (!newFolder) {
            state.PauseTiming();
            fs::create_directory(folder);
            state.ResumeTiming();
        }
        if (throughRun) {
            writeThroughRun(folder, names, frame);
        } else {
            writePlainly(folder, newFolder, names, frame);
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerRun);
    state.SetLabel(std::string(throughRun ? "output run" : "plain open/write/close") +
                   (newFolder ? ", new folder" : ", folder there"));
}
BENCHMARK(BM_RawFrameFiles)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

constexpr int kCapturedFrames = 10'000;

// `tav0lin-capture --first 1 --last 10000 --out NEW --raw` as the tool runs it, against the floor
// of plainly writing the same 10,000 files into a new folder. The first argument: 0, the floor;
// 1, the capture. Run interleaved (--benchmark_enable_random_interleaving), each run into a
// folder of its own.
void BM_RawCapture(benchmark::State& state) {
    const ScratchFolder scratch;
    const fs::path folder = scratch.path() / "frames";
    const std::vector<fs::path> names = frameNames(folder, kCapturedFrames);
    const std::vector<std::uint8_t> frame(kRawFrameBytes, 0x5a);
    const bool capture = state.range(0) == 1;
    for (auto _ : state) {
        if (capture) {
            captureFrames(FrameCapture{.board = &benchBoard(),
                                       .first = 1,
                                       .last = kCapturedFrames,
                                       .folder = folder,
                                       .format = FrameFormat::kRaw});
        } else {
            writePlainly(folder, true, names, frame);
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCapturedFrames);
    state.SetLabel(capture ? "raw capture" : "plain open/write/close");
}
BENCHMARK(BM_RawCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tav0lin
