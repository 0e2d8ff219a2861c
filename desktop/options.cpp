/*
 * Turns the intro's command line into Options in two passes: readArguments checks the arguments
 * against the option table and yields pairs of name and value, then introOptions converts the
 * values. A bad value travels as a UsageError within this code and leaves it as a CommandLine
 * holding the message, so callers have one result to look at. The help text is built here too and
 * passed on to the answering function that takes the program's name.
 */
#include "desktop/options.h"

#include <vector>

#include "console/board_file.h"
#include "driver/picture.h"

namespace tav0lin {

namespace {

// Where the options' descriptions start in --help.
constexpr std::size_t kOptionColumn = 17;

// The true marks an option that takes a value. A new option needs an entry here, a branch in
// introOptions and its lines in usageText; with the entry alone it would be accepted and have no
// effect.
constexpr OptionRule kIntroOptions[] = {
    {"--fullscreen"}, {"--window", true}, {"--seed", true},      {"--mute"},
    {"--stats"},      {"--volume", true}, {"--farewell-screen"}, {"--board", true},
};

WindowSize windowSize(std::string_view text) {
    const std::size_t cross = text.find('x');
    const auto width = wholeNumber(text.substr(0, cross), 1, kLargestWindowSide);
    // The test for a missing 'x' is needed because npos + 1 wraps to 0: the height would then be
    // read from the whole text, and "800" would pass as 800x800.
    const auto height = cross == std::string_view::npos
                            ? std::nullopt
                            : wholeNumber(text.substr(cross + 1), 1, kLargestWindowSide);
    if (!width || !height) {
        throw UsageError("--window takes a size WxH in pixels, such as 800x600, not " +
                         quoted(text));
    }
    // Both numbers lie in 1..16,384 by now, so the casts to int lose nothing.
    return WindowSize{static_cast<int>(*width), static_cast<int>(*height)};
}

// Starts from the defaults, so an option that was not given keeps its own. The names were already
// matched against the table, hence no final else.
Options introOptions(const std::vector<GivenOption>& given) {
    Options options;
    for (const auto& [name, value] : given) {
        if (name == "--fullscreen") {
            options.fullscreen = true;
        } else if (name == "--mute") {
            options.mute = true;
        } else if (name == "--stats") {
            options.stats = true;
        } else if (name == "--farewell-screen") {
            options.farewellScreen = true;
        } else if (name == "--seed") {
            options.seed = static_cast<std::uint16_t>(readNumber(name, value, 0, kMaxSeed));
        } else if (name == "--window") {
            options.window = windowSize(value);
        } else if (name == "--volume") {
            options.volumePercent = readNumber(name, value, 0, kMaxVolumePercent);
        } else if (name == "--board") {
            options.board = std::string(readName(name, value));
        }
    }
    return options;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
    const Arguments read = readArguments(arguments, kIntroOptions);
    CommandLine result;
    result.action = read.action;
    result.error = read.error;
    // The values are not looked at unless the intro is to run, so a bad one cannot replace an
    // action or error already settled.
    if (read.action != CommandAction::kRun) {
        return result;
    }
    try {
        result.options = introOptions(read.options);
    } catch (const UsageError& error) {
        // The throw comes before the assignment to result.options, so these stay at their defaults
        // even when earlier values were good.
        result.action = CommandAction::kUsageError;
        result.error = error.what();
    }
    return result;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    return parseCommandLine(argumentsOf(argc, argv));
}

// The limits for seed and volume come from the same constants that introOptions checks against, so
// the help follows when they change. boardOptionHelp gets the column so that its text lines up
// with the descriptions written out here.
std::string usageText() {
    return "usage: tav0lin [--fullscreen] [--window WxH] [--seed N] [--mute] [--volume PERCENT]\n"
           "               [--stats] [--farewell-screen] [--board FILE]\n"
           "       tav0lin --help | --version\n"
           "\n"
           "The intro of the tav0lin bulletin-board system: a plasma tunnel, the board's name "
           "and its\n"
           "captions, to an FM tune. Esc ends it and the terminal then shows the farewell text.\n"
           "Alt+Enter or F11 switches between the window and full screen.\n"
           "\n"
           "  --fullscreen   start in full screen\n"
           "  --window WxH   start with a window of W by H pixels, which with its frame must "
           "fit the\n"
           "                 screen (default: the largest 4:3 window that fits)\n"
           "  --seed N       noise seed for the backdrop, 0.." +
           std::to_string(kMaxSeed) +
           " (default: new on every run), the\n"
           "                 same seed as tav0lin-capture --seed\n"
           "  --mute         open no sound device; the intro runs silent\n"
           "  --volume PERCENT\n"
           "                 the music's level, 0.." +
           std::to_string(kMaxVolumePercent) +
           " percent of the default (100, about -16 LUFS),\n"
           "                 as tav0lin-capture --volume sets it\n"
           "  --stats        print running costs at exit\n"
           "  --farewell-screen\n"
           "                 after Esc show the farewell in the window too, as a text screen, "
           "until a\n"
           "                 key or a click\n" +
           boardOptionHelp(kOptionColumn) +
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "An option's value may also follow '=', as in --seed=4660; each option may be given "
           "once.\n";
}

std::optional<int> answerWithoutRunning(const CommandLine& commandLine, std::FILE* err) {
    // Five arguments select the other overload, not this one. The help text is built on every
    // call, even when the intro goes on to run.
    return tav0lin::answerWithoutRunning(kIntroName, usageText(), commandLine.action,
                                         commandLine.error, err);
}

}  // namespace tav0lin
