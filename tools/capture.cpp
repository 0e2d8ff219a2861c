// tav0lin-capture: runs the intro's start-up and frame loop headless and writes what the frames
// would show, the stored palette, the farewell text, the music as a WAV file, or both as a video.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/board_file.h"
#include "console/command_line.h"
#include "console/console.h"
#include "console/stop_signals.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tools/frame_capture.h"
#include "tools/output_files.h"
#include "tools/tune_wav.h"
#include "tools/video_export.h"

namespace {

using namespace tav0lin;
namespace fs = std::filesystem;

constexpr std::string_view kCaptureName = "tav0lin-capture";
// Where the options' descriptions start in --help.
constexpr std::size_t kOptionColumn = 17;

// The limits are filled in from the same constants captureOptions() checks against, so the help
// cannot drift from what is accepted.
std::string usageText() {
    const std::string seeds = "0.." + std::to_string(kMaxSeed);
    const std::string seconds = "1.." + std::to_string(kMaxWavSeconds);
    const std::string volumes = "0.." + std::to_string(kMaxVolumePercent);
    return "usage: tav0lin-capture [--board FILE] [--seed N] [--first A] --last B --out DIR "
           "[--raw]\n"
           "       tav0lin-capture [--board FILE] --palette FILE\n"
           "       tav0lin-capture [--board FILE] --farewell\n"
           "       tav0lin-capture [--board FILE] --wav FILE --seconds T [--volume PERCENT]\n"
           "       tav0lin-capture [--board FILE] [--seed N] --video FILE --seconds T [--size "
           "WxH]\n"
           "                       [--volume PERCENT]\n"
           "       tav0lin-capture --help | --version\n"
           "\n" +
           boardOptionHelp(kOptionColumn) + "  --seed N       noise seed for the backdrop, " +
           seeds +
           " (default 0)\n"
           "  --first A      first frame to write (default: the last one); frames count from 1\n"
           "  --last B       run frames 1..B\n"
           "  --out DIR      write frame-NNNNNN.png (8-bit indexed, the intro's palette) into "
           "DIR,\n"
           "                 creating it if missing\n"
           "  --raw          write frame-NNNNNN.raw instead: 64,000 palette indices, row-major\n"
           "  --palette FILE write the 768 stored palette bytes (6-bit R, G, B in index order);\n"
           "                 - is standard output\n"
           "  --farewell     write the farewell text to standard output, as the intro prints it\n"
           "  --wav FILE     write the first T seconds of the music, as the intro plays it, as a\n"
           "                 16-bit stereo 48,000 Hz WAV file; - is standard output\n"
           "  --video FILE   write the first T seconds of the intro and its music as a video at "
           "35\n"
           "                 frames a second: .mp4 gives H.264 and AAC, .webm VP9 and Opus\n"
           "                 (made by Debian's ffmpeg program, or the one TAV0LIN_FFMPEG names)\n"
           "  --size WxH     the video's size: 4:3, even sides, 320x240 to 3200x2400\n"
           "                 (default 1440x1080, the 1080 lines a video site keeps; 1600x1200\n"
           "                 makes every pixel an exact 5x6 block)\n"
           "  --seconds T    how much --wav or --video writes, " +
           seconds +
           "\n"
           "  --volume PERCENT\n"
           "                 the music's level for --wav or --video, " +
           volumes +
           " percent of the default\n"
           "                 (100, about -16 LUFS), as the intro's --volume sets it\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "An option's value may also follow '=', as in --seed=4660; each option may be given "
           "once.\n"
           "\n"
           "Exit status: 0 done, 1 a bad board file or failed while writing (nothing is left "
           "behind),\n2 bad arguments, "
           "128 + N stopped by signal N (nothing is left behind).\n";
}

// The flag says whether the option takes a value. A new option also needs a place in kModes, or no
// mode will take it, and a branch in captureOptions() if it sets anything; --farewell has none,
// since choosing the mode is all it does.
constexpr OptionRule kCaptureOptions[] = {
    {"--seed", true},    {"--first", true},   {"--last", true},      {"--out", true},
    {"--raw", false},    {"--palette", true}, {"--farewell", false}, {"--wav", true},
    {"--seconds", true}, {"--video", true},   {"--size", true},      {"--volume", true},
    {"--board", true},
};

// One of the things the tool does; a run does one. A mode is chosen by any option that only it
// takes, cannot do without the options it needs, and may take options it shares with others.
enum class Work { kFrames, kPalette, kFarewell, kWav, kVideo };

// An option stands in chosenBy of one mode at most and never in that mode's shared list as well.
// needs may draw on both: --wav needs itself, which chooses it, and --seconds, which is shared.
// Unused places stay empty, and code that walks the arrays must pass over them.
struct Mode {
    Work work;
    std::string_view label;  // as messages list the modes
    std::array<std::string_view, 4> chosenBy;
    std::array<std::string_view, 2> needs;
    std::array<std::string_view, 4> shared;
};

// The order here is the order in which messages list the modes. --seconds is needed by two modes,
// so it cannot choose one: given alone it leaves the mode open, and chosenMode() refuses it.
constexpr std::array<Mode, 5> kModes = {{
    {Work::kFrames,
     "frames",
     {"--first", "--last", "--out", "--raw"},
     {"--last", "--out"},
     {"--board", "--seed"}},
    {Work::kPalette, "--palette", {"--palette"}, {"--palette"}, {"--board"}},
    {Work::kFarewell, "--farewell", {"--farewell"}, {"--farewell"}, {"--board"}},
    {Work::kWav, "--wav", {"--wav"}, {"--wav", "--seconds"}, {"--board", "--seconds", "--volume"}},
    {Work::kVideo,
     "--video",
     {"--video", "--size"},
     {"--video", "--seconds"},
     {"--board", "--seed", "--seconds", "--volume"}},
}};

// Whether `name` is one of `names`, whose unused places are empty.
bool lists(std::span<const std::string_view> names, std::string_view name) {
    // The test for an empty name matters because the unused places are empty too: without it, an
    // empty need would count as found in any list with a place to spare.
    return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// "a", "a and b", "a, b and c", with `last` in place of the last " and ".
template <typename Texts>
std::string joined(const Texts& items, std::string_view last = " and ") {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, i = 1 adds ", " and i = 2, the last, adds `last`: "a, b and c". No
        // items give an empty text.
        if (i > 0) {
            text += i + 1 == items.size() ? last : ", ";
        }
        text += items[i];
    }
    return text;
}

bool isGiven(const std::vector<GivenOption>& options, std::string_view name) {
    return std::any_of(options.begin(), options.end(),
                       [name](const GivenOption& option) { return option.name == name; });
}

// The options that choose it and that it needs: what to give for it.
std::string whatToGive(const Mode& mode) {
    std::vector<std::string_view> names;
    // Needs that do not choose the mode are left out: the video gives "--video" alone, and a
    // missing --seconds is reported later by chosenMode(). The frames give "--last and --out".
    std::copy_if(mode.needs.begin(), mode.needs.end(), std::back_inserter(names),
                 [&mode](std::string_view need) { return lists(mode.chosenBy, need); });
    return joined(names);
}

// The one mode the options ask for, given everything it needs and nothing it does not take.
const Mode& chosenMode(const std::vector<GivenOption>& options) {
    // Works in four steps, each relying on the one before: collect the modes the options choose,
    // refuse more than one, refuse options the mode does not take, then refuse missing needs. The
    // result refers to an element of kModes, which lasts as long as the program, so Options may
    // keep a pointer to it.
    std::vector<const Mode*> chosen;
    std::vector<std::string_view> labels;
    std::vector<std::string> asks;
    for (const Mode& mode : kModes) {
        if (std::any_of(mode.chosenBy.begin(), mode.chosenBy.end(),
                        [&options](std::string_view name) { return isGiven(options, name); })) {
            chosen.push_back(&mode);
        }
        labels.push_back(mode.label);
        asks.push_back(whatToGive(mode));
    }
    // The message names every mode there is, not just the ones that clashed.
    if (chosen.size() > 1) {
        throw UsageError(joined(labels) + " cannot be combined");
    }
    // With the present table this holds for --board alone, which says nothing about the work
    // wanted.
    const auto takenByEveryMode = [](const GivenOption& option) {
        return std::all_of(kModes.begin(), kModes.end(),
                           [&option](const Mode& mode) { return lists(mode.shared, option.name); });
    };
    // No options at all also end here, since all_of is true of an empty list. The message then
    // reads "nothing to do: give --last and --out, --palette, --farewell, --wav or --video".
    if (chosen.empty() && std::all_of(options.begin(), options.end(), takenByEveryMode)) {
        throw UsageError("nothing to do: give " + joined(asks, " or "));
    }
    // Any option the mode does not take is one that other modes share (the rest choose a mode).
    for (const GivenOption& option : options) {
        // With no mode chosen this throws for the first option, and there is one, because an empty
        // list was refused above; so chosen.front() after the loop has an element to return. With
        // a mode, "--palette p --seed 1" gives "--seed applies only to frames and --video".
        if (chosen.empty() || (!lists(chosen.front()->chosenBy, option.name) &&
                               !lists(chosen.front()->shared, option.name))) {
            std::vector<std::string_view> takers;
            for (const Mode& mode : kModes) {
                if (lists(mode.shared, option.name)) {
                    takers.push_back(mode.label);
                }
            }
            throw UsageError(std::string(option.name) + " applies only to " + joined(takers));
        }
    }
    const Mode& mode = *chosen.front();
    // The first option on the command line that chose the mode, so that the message below names
    // something the user typed: "--first 3" alone gives "--last is required with --first". The
    // search cannot fail, as the mode was chosen by one of these options.
    const auto choosing = std::find_if(options.begin(), options.end(), [&mode](const auto& option) {
        return lists(mode.chosenBy, option.name);
    });
    for (const std::string_view need : mode.needs) {
        if (!need.empty() && !isGiven(options, need)) {
            throw UsageError(std::string(need) + " is required with " +
                             std::string(choosing->name));
        }
    }
    return mode;
}

// Fields keep their defaults when their option is not given, and capture() reads just those of the
// chosen mode. `first` is optional so that its absence can later mean the last frame; 0 in `last`
// and `seconds` is outside what the options accept, and stands for not given.
struct Options {
    const Mode* mode = nullptr;
    std::optional<fs::path> board;
    std::uint16_t seed = 0;
    std::optional<std::uint32_t> first;
    std::uint32_t last = 0;
    fs::path outDir;
    bool raw = false;
    fs::path paletteFile;
    fs::path wavFile;
    std::uint32_t seconds = 0;
    fs::path videoFile;
    VideoSize videoSize;
    std::uint32_t volumePercent = kDefaultVolumePercent;
};

// The video's name chooses its format, and its folder must be there already.
void checkVideoFile(const fs::path& file) {
    // capture() dereferences videoContainerFor() for the same name without testing it, and relies
    // on this check having passed.
    if (!videoContainerFor(file)) {
        throw UsageError("--video " + file.string() + ": the name must end in .mp4 or .webm");
    }
    // A bare name such as "intro.mp4" has an empty parent path, which is no directory; "." stands
    // for the current one.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    // The overload with an error code returns false instead of throwing, so a folder that cannot
    // be examined is also refused as a usage error.
    if (!fs::is_directory(folder, error)) {
        throw UsageError("--video " + file.string() + ": the folder " + folder.string() +
                         " does not exist");
    }
}

// The run the options ask for. Throws UsageError.
Options captureOptions(const std::vector<GivenOption>& given) {
    // Values are read before the mode is chosen, so a malformed value is reported ahead of a bad
    // combination of options.
    Options options;
    for (const auto& [name, value] : given) {
        if (name == "--board") {
            options.board = readName(name, value);
        } else if (name == "--seed") {
            options.seed = static_cast<std::uint16_t>(readNumber(name, value, 0, kMaxSeed));
        } else if (name == "--first") {
            options.first = readNumber(name, value, 1, UINT32_MAX);
        } else if (name == "--last") {
            options.last = readNumber(name, value, 1, UINT32_MAX);
        } else if (name == "--out") {
            options.outDir = readName(name, value);
        } else if (name == "--raw") {
            options.raw = true;
        } else if (name == "--palette") {
            options.paletteFile = readName(name, value);
        } else if (name == "--wav") {
            options.wavFile = readName(name, value);
        } else if (name == "--seconds") {
            options.seconds = readNumber(name, value, 1, kMaxWavSeconds);
        } else if (name == "--video") {
            options.videoFile = readName(name, value);
        } else if (name == "--size") {
            std::string error;
            const auto size = parseVideoSize(value, error);
            if (!size) {
                throw UsageError(error);
            }
            options.videoSize = *size;
        } else if (name == "--volume") {
            options.volumePercent = readNumber(name, value, 0, kMaxVolumePercent);
        }
    }
    // Chosen from the options as given, not from the fields, where a default cannot be told from a
    // value that equals it.
    options.mode = &chosenMode(given);
    // This must follow chosenMode(), which makes sure that --last came with --first. Before it,
    // "--first 5" alone would be compared with the default 0 and blamed on a --last nobody gave.
    // Equal numbers are fine and mean one frame.
    if (options.first && *options.first > options.last) {
        throw UsageError("--first " + std::to_string(*options.first) + " is after --last " +
                         std::to_string(options.last));
    }
    if (options.mode->work == Work::kVideo) {
        checkVideoFile(options.videoFile);
    }
    return options;
}

void writeWav(const fs::path& target, const Board& board, unsigned seconds,
              std::uint32_t volumePercent) {
    // The run owns the outcome: the file is handed back to it by finish(), after which `file` is
    // moved from and must not be used, and the result counts only once commit() is reached. An
    // exception on the way skips commit().
    OutputRun run;
    OutputFile file = run.create(target, Dash::kIsStandardOutput);
    writeTuneWav(file, board.tune, seconds, volumePercent);
    run.finish(std::move(file));
    // The last look for a stop signal comes before commit(), so that one received during the
    // writing still ends the run without a finished file.
    StopSignals::stopIfReceived();
    run.commit();
}

// The board every mode reads, whole and checked, before anything is written.
Board boardToShow(const Options& options) {
    // Not const, so that the board can be moved out below. A bad board is a runtime_error and not
    // a UsageError, in keeping with the help, which gives it exit status 1 and bad arguments 2.
    BoardOrError found = findBoard(options.board);
    if (!found.board) {
        throw std::runtime_error(found.error);
    }
    return std::move(*found.board);
}

// Does the run. Runs that write files take the stop signals, to remove what they wrote; the
// farewell has nothing to remove, and a signal ends it as it ends any program.
void capture(const Options& options) {
    // Read for the palette too, although that mode does not use it, so a bad board file fails
    // every mode alike. The requests below hold its address, so it has to outlive the calls they
    // are passed to.
    const Board board = boardToShow(options);
    if (options.mode->work == Work::kFarewell) {
        writeStandardOutput(board.farewell);
        return;
    }
    // Declared outside the switch so that it lasts until the chosen work has returned.
    const StopSignals stopSignals;
    switch (options.mode->work) {
        case Work::kFrames:
            // Without --first the range shrinks to one frame: "--last 100" writes frame 100, while
            // "--first 98 --last 100" writes three. The frames before the first still belong to
            // the run, which starts at 1.
            captureFrames(FrameCapture{
                .board = &board,
                .seed = options.seed,
                .first = options.first.value_or(options.last),
                .last = options.last,
                .folder = options.outDir,
                .format = options.raw ? FrameFormat::kRaw : FrameFormat::kPng,
            });
            break;
        case Work::kPalette:
            writeWholeFile(options.paletteFile, kPalette, Dash::kIsStandardOutput);
            break;
        case Work::kWav:
            writeWav(options.wavFile, board, options.seconds, options.volumePercent);
            break;
        case Work::kVideo:
            // The container can be dereferenced because captureOptions() has put this name through
            // checkVideoFile() whenever the mode is the video.
            exportVideo(VideoRequest{
                .board = &board,
                .file = options.videoFile,
                .container = *videoContainerFor(options.videoFile),
                .seconds = options.seconds,
                .seed = options.seed,
                .size = options.videoSize,
                .volumePercent = options.volumePercent,
            });
            break;
        // Kept so that the switch names each Work; with no default, a compiler that warns about
        // missing cases can point out a new one.
        case Work::kFarewell: break;  // written above
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any output: when the reader of a pipe goes away, as with "--wav -" into a
    // player that quits, the write then fails with an error that can be handled, instead of
    // SIGPIPE ending the program on the spot.
    ignoreBrokenPipes();
    const Arguments arguments = readArguments(argumentsOf(argc, argv), kCaptureOptions);
    // A status here means the run is already settled, by --help, --version or arguments that could
    // not be read; without one, the work goes ahead.
    if (const auto status = answerWithoutRunning(kCaptureName, usageText(), arguments.action,
                                                 arguments.error, stderr)) {
        return *status;
    }
    // captureOptions() is called inside the function handed to runTool(), not before it, so that
    // its UsageError is thrown where the errors of the run itself are, and not out of main().
    return runTool(
        kCaptureName, [&arguments] { capture(captureOptions(arguments.options)); }, stderr);
}
