// tav0lin-capture: runs the intro's start-up and frame loop headless and writes what the frames
// would show, the stored palette, the farewell text, or the music as a WAV file.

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

#include "data/texts.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tools/atomic_file.h"
#include "tools/indexed_png.h"
#include "tools/tune_wav.h"

namespace {

using namespace tav0lin;
namespace fs = std::filesystem;

constexpr int kUsageError = 2;
constexpr std::uint32_t kMaxWavSeconds = 3600;

constexpr std::string_view kUsage =
    "usage: tav0lin-capture [--seed N] [--first A] --last B --out DIR [--raw]\n"
    "       tav0lin-capture --palette FILE\n"
    "       tav0lin-capture --farewell\n"
    "       tav0lin-capture --wav FILE --seconds T\n"
    "\n"
    "  --seed N       noise seed for the backdrop, 0..65535 (default 0)\n"
    "  --first A      first frame to write (default: the last one); frames count from 1\n"
    "  --last B       run frames 1..B\n"
    "  --out DIR      write frame-NNNNNN.png (8-bit indexed, the intro's palette) into DIR,\n"
    "                 creating it if missing\n"
    "  --raw          write frame-NNNNNN.raw instead: 64,000 palette indices, row-major\n"
    "  --palette FILE write the 768 stored palette bytes (6-bit R, G, B in index order)\n"
    "  --farewell     write the farewell text to standard output, as the intro prints it\n"
    "  --wav FILE     write the first T seconds of the music, as the intro plays it, as a\n"
    "                 16-bit stereo 48,000 Hz WAV file\n"
    "  --seconds T    how much music --wav writes, 1..3600\n"
    "  --help         show this help\n";

// A problem with what the user asked for; reported as one line with exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::uint16_t seed = 0;
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    std::optional<fs::path> outDir;
    bool raw = false;
    std::optional<fs::path> paletteFile;
    bool farewell = false;
    std::optional<fs::path> wavFile;
    std::optional<std::uint32_t> seconds;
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

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw UsageError(std::string(option) + " needs a value");
            }
            return argv[++i];
        };
        if (option == "--seed") {
            options.seed = static_cast<std::uint16_t>(parseNumber(option, value(), 65'535));
        } else if (option == "--first") {
            options.first = parseNumber(option, value(), UINT32_MAX);
        } else if (option == "--last") {
            options.last = parseNumber(option, value(), UINT32_MAX);
        } else if (option == "--out") {
            options.outDir = fs::path(value());
        } else if (option == "--raw") {
            options.raw = true;
        } else if (option == "--palette") {
            options.paletteFile = fs::path(value());
        } else if (option == "--farewell") {
            options.farewell = true;
        } else if (option == "--wav") {
            options.wavFile = fs::path(value());
        } else if (option == "--seconds") {
            options.seconds = parseNumber(option, value(), kMaxWavSeconds);
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown option '" + std::string(option) + "'");
        }
    }

    const bool framesAsked = options.first || options.last || options.outDir || options.raw;
    const bool wavAsked = options.wavFile || options.seconds;
    const int modes = int{framesAsked} + int{options.paletteFile.has_value()} +
                      int{options.farewell} + int{wavAsked};
    if (options.help) {
        return options;
    }
    if (modes == 0) {
        throw UsageError("nothing to do: give --last and --out, --palette, --farewell or --wav");
    }
    if (modes > 1) {
        throw UsageError("frames, --palette, --farewell and --wav cannot be combined");
    }
    if (wavAsked) {
        if (!options.wavFile) {
            throw UsageError("--wav is required with --seconds");
        }
        if (!options.seconds) {
            throw UsageError("--seconds is required with --wav");
        }
        if (*options.seconds == 0) {
            throw UsageError("--seconds must be at least 1");
        }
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

void writePng(const fs::path& path, const Plane& frame) {
    AtomicFile file(path);
    if (const auto error = writeIndexedPng(file.get(), frame, kPalette)) {
        file.fail(*error);
    }
    file.commit();
}

std::string frameFileName(std::uint32_t frame, bool raw) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.%s", static_cast<unsigned>(frame),
                  raw ? "raw" : "png");
    return name;
}

// Removes what this run wrote if it cannot finish, so a failed capture leaves nothing behind.
class WrittenFiles {
  public:
    explicit WrittenFiles(std::optional<fs::path> createdDir)
        : createdDir_(std::move(createdDir)) {}
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles() {
        if (kept_) {
            return;
        }
        std::error_code ignored;
        for (const auto& path : paths_) {
            fs::remove(path, ignored);
        }
        if (createdDir_) {
            fs::remove(*createdDir_, ignored);
        }
    }
    void add(fs::path path) { paths_.push_back(std::move(path)); }
    void keep() { kept_ = true; }

  private:
    std::optional<fs::path> createdDir_;
    std::vector<fs::path> paths_;
    bool kept_ = false;
};

void captureFrames(const Options& options) {
    const fs::path& dir = *options.outDir;
    std::error_code error;
    const bool created = fs::create_directories(dir, error);
    if (error) {
        throw UsageError("cannot create " + dir.string() + ": " + error.message());
    }
    if (!fs::is_directory(dir, error)) {
        throw UsageError(dir.string() + " is not a directory");
    }
    WrittenFiles written(created ? std::optional<fs::path>(dir) : std::nullopt);

    const auto picture = std::make_unique<Picture>();
    startPicture(*picture, options.seed);
    const std::uint32_t last = *options.last;
    const std::uint32_t first = options.first.value_or(last);
    for (std::uint32_t frame = 1;; ++frame) {
        makeFrame(*picture);
        if (frame >= first) {
            const fs::path path = dir / frameFileName(frame, options.raw);
            if (options.raw) {
                writeFileAtomically(path, picture->frameBuffer);
            } else {
                writePng(path, picture->frameBuffer);
            }
            written.add(path);
        }
        if (frame == last) {
            break;
        }
    }
    written.keep();
}

void writeFarewell() {
    const std::string_view text = farewellForPrinting();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw UsageError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        if (options.help) {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        if (options.farewell) {
            writeFarewell();
        } else if (options.wavFile) {
            std::string error;
            if (!writeTuneWav(*options.wavFile, *options.seconds, error)) {
                throw UsageError(error);
            }
        } else if (options.paletteFile) {
            writeFileAtomically(*options.paletteFile, kPalette);
        } else {
            captureFrames(options);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tav0lin-capture: %s\n", error.what());
        return kUsageError;
    }
}
