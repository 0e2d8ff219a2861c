/*
 * Turns the program's arguments into a CommandLine and answers those that ask for no run. The
 * argc/argv form of parseCommandLine hands its views to the span form, which fills Options or
 * stops early with a help, version or usage-error action. answerWithoutRunning then acts on that
 * result: it writes to the given streams and returns an exit status, or returns nothing when the
 * intro is to run. Parsing itself prints nothing, so the messages travel as text in the result.
 */
#include "driver/options.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace tav0lin {

namespace {

constexpr std::string_view kUsage =
    "usage: tav0lin [--fullscreen] [--window WxH] [--seed N] [--mute] [--stats]\n"
    "       tav0lin --help | --version\n"
    "\n"
    "The intro of the tav0lin bulletin-board system: a plasma tunnel, the board's name and its\n"
    "captions, to an FM tune. Esc ends it and the terminal then shows the farewell text.\n"
    "Alt+Enter or F11 switches between the window and full screen.\n"
    "\n"
    "  --fullscreen   start in full screen\n"
    "  --window WxH   start with a window of W by H pixels (default: the largest of 1280x960,\n"
    "                 960x720, 640x480 and 320x240 that fits the screen)\n"
    "  --seed N       noise seed for the backdrop, 0..65535 (default: new on every run), the\n"
    "                 same seed as tav0lin-capture --seed\n"
    "  --mute         open no sound device; the intro runs silent\n"
    "  --stats        print running costs at exit\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n";

// The two literals join at compile time, so TAV0LIN_VERSION must itself be a string literal.
constexpr std::string_view kVersionLine = "tav0lin " TAV0LIN_VERSION;

// An argument in quotes as it may be shown on a terminal: control bytes become '?'.
std::string quoted(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + 2);
    shown.push_back('\'');
    for (const char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
        // and turn into '?', which would spoil UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    shown.push_back('\'');
    return shown;
}

// A whole decimal number in 1..max, with nothing before or after it.
std::optional<int> wholeNumber(std::string_view text, int min, int max) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars skips no spaces and takes no plus sign, and it reports a number too large for int
    // as an error. For "12a" it stops at the 'a', so stop != end rejects the text.
    if (text.empty() || error != std::errc{} || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<WindowSize> windowSize(std::string_view text) {
    // Splits at the first lower-case 'x'. In "800x600x2" the height is then "600x2", which
    // wholeNumber refuses, as it does the empty side of "x600".
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return std::nullopt;
    }
    const auto width = wholeNumber(text.substr(0, cross), 1, kLargestWindowSide);
    const auto height = wholeNumber(text.substr(cross + 1), 1, kLargestWindowSide);
    if (!width || !height) {
        return std::nullopt;
    }
    return WindowSize{*width, *height};
}

CommandLine usageError(std::string message) {
    // Built afresh, so options read before the bad argument are not passed on.
    CommandLine result;
    result.action = CommandLine::Action::kUsageError;
    result.error = std::move(message);
    return result;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
    CommandLine result;
    Options& options = result.options;
    // The loop header has no increment: the body moves next on by one, or by two when an option
    // takes its value from the following argument.
    for (std::size_t next = 0; next < arguments.size();) {
        const std::string_view argument = arguments[next++];
        // Options with a value take it as the next argument or after '='.
        std::string_view name = argument;
        std::optional<std::string_view> attached;
        // "--seed=7" splits into "--seed" and "7". "--seed=" attaches an empty value, which counts
        // as given and fails later as a number, and does not use up the next argument.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const bool takesValue = name == "--window" || name == "--seed";
        // A flag with a value attached, such as "--mute=1", is refused whole.
        if (attached && !takesValue) {
            return usageError("unknown argument " + quoted(argument));
        }
        std::string_view value;
        if (takesValue) {
            if (attached) {
                value = *attached;
            } else if (next < arguments.size()) {
                // The next argument is taken whatever it looks like: "--seed --mute" reports
                // '--mute' as a bad seed.
                value = arguments[next++];
            } else {
                return usageError(std::string(name) + " needs a value");
            }
        }

        // Returns at once, so arguments after it are not read, while a bad one before it has
        // already been reported.
        if (name == "--help") {
            result.action = CommandLine::Action::kHelp;
            return result;
        }
        if (name == "--version") {
            result.action = CommandLine::Action::kVersion;
            return result;
        }
        if (name == "--fullscreen") {
            options.fullscreen = true;
        } else if (name == "--mute") {
            options.mute = true;
        } else if (name == "--stats") {
            options.stats = true;
        } else if (name == "--seed") {
            const auto seed = wholeNumber(value, 0, 0xFFFF);
            if (!seed) {
                return usageError("--seed takes a number 0..65535, not " + quoted(value));
            }
            // The range check above makes this narrowing lossless. A repeated --seed or --window
            // replaces the earlier value.
            options.seed = static_cast<std::uint16_t>(*seed);
        } else if (name == "--window") {
            options.window = windowSize(value);
            if (!options.window) {
                return usageError("--window takes a size WxH in pixels, such as 800x600, not " +
                                  quoted(value));
            }
        } else {
            return usageError("unknown argument " + quoted(argument));
        }
    }
    return result;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string_view> arguments;
    // Starts after the program name; an argc of 0 or 1 gives an empty list, which parses to a
    // plain run. The views point into argv's strings, which must last through the call.
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return parseCommandLine(arguments);
}

std::string_view versionLine() {
    return kVersionLine;
}

std::string_view usageText() {
    return kUsage;
}

std::optional<int> answerWithoutRunning(const CommandLine& commandLine, std::FILE* out,
                                        std::FILE* err) {
    std::string_view answer;
    // Declared outside the switch because answer is only a view: the text it points to has to live
    // until the write below.
    std::string versionAnswer;
    switch (commandLine.action) {
        case CommandLine::Action::kRun: return std::nullopt;
        case CommandLine::Action::kUsageError:
            reportUsageError(commandLine.error, err);
            return kExitUsage;
        case CommandLine::Action::kHelp: answer = kUsage; break;
        case CommandLine::Action::kVersion:
            versionAnswer = std::string(kVersionLine) + "\n";
            answer = versionAnswer;
            break;
    }
    // Output that cannot be written (a closed or full standard output) is a failure.
    if (std::fwrite(answer.data(), 1, answer.size(), out) != answer.size() ||
        std::fflush(out) != 0) {
        std::fprintf(err, "tav0lin: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

void reportUsageError(std::string_view message, std::FILE* err) {
    // A string_view need not end in a null byte, so the length goes along as the precision, which
    // printf expects as an int.
    std::fprintf(err, "tav0lin: %.*s; see 'tav0lin --help'\n", static_cast<int>(message.size()),
                 message.data());
}

}  // namespace tav0lin
