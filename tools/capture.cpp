// tav0lin-capture: runs the intro's start-up and frame loop headless and writes what the frames
// would show, the stored palette, the farewell text, the music as a WAV file, or both as a video.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "data/texts.h"
#include "driver/picture.h"
#include "machine/console.h"
#include "machine/stop_signals.h"
#include "tables/palette.h"
#include "tools/indexed_png.h"
#include "tools/output_files.h"
#include "tools/tune_wav.h"
#include "tools/video_export.h"

namespace {

using namespace tav0lin;
namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;

constexpr std::string_view kUsage =
    "usage: tav0lin-capture [--seed N] [--first A] --last B --out DIR [--raw]\n"
    "       tav0lin-capture --palette FILE\n"
    "       tav0lin-capture --farewell\n"
    "       tav0lin-capture --wav FILE --seconds T\n"
    "       tav0lin-capture [--seed N] --video FILE --seconds T [--size WxH]\n"
    "\n"
    "  --seed N       noise seed for the backdrop, 0..65535 (default 0)\n"
    "  --first A      first frame to write (default: the last one); frames count from 1\n"
    "  --last B       run frames 1..B\n"
    "  --out DIR      write frame-NNNNNN.png (8-bit indexed, the intro's palette) into DIR,\n"
    "                 creating it if missing\n"
    "  --raw          write frame-NNNNNN.raw instead: 64,000 palette indices, row-major\n"
    "  --palette FILE write the 768 stored palette bytes (6-bit R, G, B in index order);\n"
    "                 - is standard output\n"
    "  --farewell     write the farewell text to standard output, as the intro prints it\n"
    "  --wav FILE     write the first T seconds of the music, as the intro plays it, as a\n"
    "                 16-bit stereo 48,000 Hz WAV file; - is standard output\n"
    "  --video FILE   write the first T seconds of the intro and its music as a video at 35\n"
    "                 frames a second: .mp4 gives H.264 and AAC, .webm VP9 and Opus\n"
    "                 (made by Debian's ffmpeg program, or the one TAV0LIN_FFMPEG names)\n"
    "  --size WxH     the video's size: 4:3, even sides, 320x240 to 3200x2400\n"
    "                 (default 1600x1200, where every pixel is an exact 5x6 block)\n"
    "  --seconds T    how much --wav or --video writes, 1..3600\n"
    "  --help         show this help\n"
    "\n"
    "Exit status: 0 done, 1 failed while writing (nothing is left behind), 2 bad arguments,\n"
    "128 + N stopped by signal N (nothing is left behind).\n";

// A problem with what the user asked for: a bad, missing, repeated or inapplicable argument.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::uint16_t> seed;
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    std::optional<fs::path> outDir;
    bool raw = false;
    std::optional<fs::path> paletteFile;
    bool farewell = false;
    std::optional<fs::path> wavFile;
    std::optional<std::uint32_t> seconds;
    std::optional<fs::path> videoFile;
    std::optional<VideoSize> videoSize;
    bool help = false;
};

std::uint32_t parseNumber(std::string_view option, std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
        throw UsageError(std::string(option) + " needs a number, not '" + std::string(text) + "'");
    }
    if (error == std::errc::result_out_of_range || value > max) {
        throw UsageError(std::string(option) + " must be at most " + std::to_string(max));
    }
    return value;
}

// The video's name chooses its format, and its folder must be there already.
void checkVideoFile(const Options& options) {
    if (!options.videoFile) {
        throw UsageError("--video is required with --size");
    }
    const fs::path& file = *options.videoFile;
    if (!videoContainerFor(file)) {
        throw UsageError("--video " + file.string() + ": the name must end in .mp4 or .webm");
    }
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw UsageError("--video " + file.string() + ": the folder " + folder.string() +
                         " does not exist");
    }
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const std::string_view name = option == "-h" ? "--help" : option;
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            throw UsageError(std::string(name) + " is given more than once");
        }
        seen.push_back(name);
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw UsageError(std::string(option) + " needs a value");
            }
            return argv[++i];
        };
        const auto pathValue = [&]() {
            const std::string_view text = value();
            if (text.empty()) {
                throw UsageError(std::string(option) + " needs a name, not an empty one");
            }
            return fs::path(text);
        };
        if (option == "--seed") {
            options.seed = static_cast<std::uint16_t>(parseNumber(option, value(), 65'535));
        } else if (option == "--first") {
            options.first = parseNumber(option, value(), UINT32_MAX);
        } else if (option == "--last") {
            options.last = parseNumber(option, value(), UINT32_MAX);
        } else if (option == "--out") {
            options.outDir = pathValue();
        } else if (option == "--raw") {
            options.raw = true;
        } else if (option == "--palette") {
            options.paletteFile = pathValue();
        } else if (option == "--farewell") {
            options.farewell = true;
        } else if (option == "--wav") {
            options.wavFile = pathValue();
        } else if (option == "--seconds") {
            options.seconds = parseNumber(option, value(), kMaxWavSeconds);
        } else if (option == "--video") {
            options.videoFile = pathValue();
        } else if (option == "--size") {
            std::string error;
            options.videoSize = parseVideoSize(value(), error);
            if (!options.videoSize) {
                throw UsageError(error);
            }
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown option '" + std::string(option) + "'");
        }
    }

    const bool framesAsked = options.first || options.last || options.outDir || options.raw;
    const bool wavAsked = options.wavFile.has_value();
    const bool videoAsked = options.videoFile || options.videoSize;
    const int modes = int{framesAsked} + int{options.paletteFile.has_value()} +
                      int{options.farewell} + int{wavAsked} + int{videoAsked};
    if (options.help) {
        return options;
    }
    if (modes == 0 && options.seconds) {
        throw UsageError("--wav or --video is required with --seconds");
    }
    if (modes == 0 && !options.seed) {
        throw UsageError(
            "nothing to do: give --last and --out, --palette, --farewell, --wav or --video");
    }
    if (modes == 0) {
        throw UsageError("--seed applies only to frames and --video: give --last and --out");
    }
    if (modes > 1) {
        throw UsageError("frames, --palette, --farewell, --wav and --video cannot be combined");
    }
    if (options.seed && !framesAsked && !videoAsked) {
        throw UsageError("--seed applies only to frames and --video");
    }
    if (options.seconds && !wavAsked && !videoAsked) {
        throw UsageError("--seconds applies only to --wav and --video");
    }
    if (wavAsked || videoAsked) {
        if (!options.seconds) {
            throw UsageError(std::string("--seconds is required with ") +
                             (wavAsked ? "--wav" : "--video"));
        }
        if (*options.seconds == 0) {
            throw UsageError("--seconds must be at least 1");
        }
    }
    if (videoAsked) {
        checkVideoFile(options);
    }
    if (framesAsked) {
        if (!options.last) {
            throw UsageError("--last is required");
        }
        if (!options.outDir) {
            throw UsageError("--out is required");
        }
        if (*options.last == 0) {
            throw UsageError("--last must be at least 1: frames count from 1");
        }
        if (options.first && *options.first == 0) {
            throw UsageError("--first must be at least 1: frames count from 1");
        }
        if (options.first && *options.first > *options.last) {
            throw UsageError("--first " + std::to_string(*options.first) + " is after --last " +
                             std::to_string(*options.last));
        }
    }
    return options;
}

std::string frameFileName(std::uint32_t frame, bool raw) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.%s", static_cast<unsigned>(frame),
                  raw ? "raw" : "png");
    return name;
}

void captureFrames(const Options& options) {
    OutputRun run;
    run.createFolders(*options.outDir);

    const auto picture = std::make_unique<Picture>();
    startPicture(*picture, options.seed.value_or(0));
    const std::uint32_t last = *options.last;
    const std::uint32_t first = options.first.value_or(last);
    for (std::uint32_t frame = 1;; ++frame) {
        StopSignals::stopIfReceived();
        makeFrame(*picture);
        if (frame >= first) {
            OutputFile file = run.create(*options.outDir / frameFileName(frame, options.raw));
            if (options.raw) {
                file.write(picture->frameBuffer);
            } else if (const auto error =
                           writeIndexedPng(file.stream(), picture->frameBuffer, kPalette)) {
                file.fail(*error);
            }
            run.finish(std::move(file));
        }
        if (frame == last) {
            break;
        }
    }
    StopSignals::stopIfReceived();
    run.commit();
}

void writeWav(const fs::path& target, unsigned seconds) {
    OutputRun run;
    OutputFile file = run.create(target, Dash::kIsStandardOutput);
    writeTuneWav(file, seconds);
    run.finish(std::move(file));
    StopSignals::stopIfReceived();
    run.commit();
}

// Standard output is written past stdio so that every failure, EPIPE included, comes back.
void writeStandardOutput(std::string_view text) {
    if (const int error = writeAll(STDOUT_FILENO, text)) {
        throw WriteError(std::string("cannot write standard output: ") + std::strerror(error));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ignoreBrokenPipes();
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tav0lin-capture: %s\n", error.what());
        return kExitUsage;
    }
    try {
        if (options.help) {
            writeStandardOutput(kUsage);
        } else if (options.farewell) {
            writeStandardOutput(farewellForPrinting());
        } else {
            const StopSignals stopSignals;
            try {
                if (options.videoFile) {
                    exportVideo(VideoRequest{
                        .file = *options.videoFile,
                        .container = *videoContainerFor(*options.videoFile),
                        .seconds = *options.seconds,
                        .seed = options.seed.value_or(0),
                        .size = options.videoSize.value_or(VideoSize{}),
                    });
                } else if (options.wavFile) {
                    writeWav(*options.wavFile, *options.seconds);
                } else if (options.paletteFile) {
                    writeWholeFile(*options.paletteFile, kPalette, Dash::kIsStandardOutput);
                } else {
                    captureFrames(options);
                }
            } catch (const std::exception&) {
                // A write cut short by a stop signal is the signal's doing, not a failure.
                if (StopSignals::received() != 0) {
                    throw Interrupted{StopSignals::received()};
                }
                throw;
            }
        }
        return 0;
    } catch (const Interrupted& stop) {
        return kExitSignalBase + stop.signalNumber;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tav0lin-capture: %s\n", error.what());
        return kExitFailure;
    }
}
