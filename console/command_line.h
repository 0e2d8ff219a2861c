#pragma once

// What the intro and its tools share about their command lines and how they end: one reader of
// the arguments, one set of exit statuses and one form for every message.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/stop_signals.h"
#include "text/printable.h"
#include "text/whole_number.h"

namespace tav0lin {

inline constexpr int kExitDone = 0;
// A failure while working, after which nothing the run wrote is left.
inline constexpr int kExitFailure = 1;
// A bad, missing, repeated or inapplicable argument; nothing was touched.
inline constexpr int kExitUsage = 2;
// Stopped by signal N: kExitSignalBase + N, as a shell shows a process that signal ended.
inline constexpr int kExitSignalBase = 128;

// One option a program takes besides --help, -h and --version: a flag ("--mute") or an option
// with a value, given as "--seed N" or "--seed=N".
struct OptionRule {
    std::string_view name;
    bool takesValue = false;
};

struct GivenOption {
    std::string_view name;
    std::string_view value;  // empty for a flag
};

enum class CommandAction { kRun, kHelp, kVersion, kUsageError };

// What the arguments after the program name ask for.
struct Arguments {
    CommandAction action = CommandAction::kRun;
    // In the order given; each option at most once.
    std::vector<GivenOption> options;
    std::vector<std::string_view> words;
    // For kUsageError: the message, without the program's name or a line end.
    std::string error;
};

// Reads the arguments left to right; --help or -h and --version answer at once. Otherwise the
// first of these is a usage error: an option not in `rules`, a flag given a value ("--mute=1"),
// an option without its value, an option given twice, a word beyond `wordNames` (the words the
// program takes, in order, such as "SCORE") and, at the end, a word missing. An option's value
// is the next argument even when it starts with '-'; "-" alone is a word.
Arguments readArguments(std::span<const std::string_view> arguments,
                        std::span<const OptionRule> rules,
                        std::span<const std::string_view> wordNames = {});

// The arguments after the program name.
std::vector<std::string_view> argumentsOf(int argc, const char* const* argv);

// A problem with what the user asked for, found once the arguments are read: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// wholeNumber for an option's value. Throws UsageError "WHAT takes a number MIN..MAX, not 'TEXT'"
// for anything else.
std::uint32_t readNumber(std::string_view what, std::string_view text, std::uint32_t min,
                         std::uint32_t max);

// `text` as a file's name. Throws UsageError "WHAT needs a name, not an empty one" if empty.
std::string_view readName(std::string_view what, std::string_view text);

// Writes all of `text` to standard output, past stdio so that every failure, EPIPE included,
// comes back. Throws std::runtime_error "cannot write standard output: REASON".
void writeStandardOutput(std::string_view text);

// "PROGRAM VERSION", the project's version: "tav0lin-capture 1.0.0".
std::string versionLine(std::string_view program);

// "PROGRAM: MESSAGE" on `err`, the message made printable(); returns kExitFailure.
int reportFailure(std::string_view program, std::string_view message, std::FILE* err);
// "PROGRAM: MESSAGE; see 'PROGRAM --help'" on `err`, as printable(); returns kExitUsage.
int reportUsageError(std::string_view program, std::string_view message, std::FILE* err);

// Answers --help with `usage` and --version with the version line on standard output, and a
// usage error on `err`, and returns the exit status; nothing for a command line that runs.
// Standard output that cannot be written is a failure.
std::optional<int> answerWithoutRunning(std::string_view program, std::string_view usage,
                                        CommandAction action, std::string_view error,
                                        std::FILE* err);

// Runs a tool's work and ends it: 0 when it returns; a UsageError's line and 2; 128 + N, with
// nothing printed, for Interrupted and for any failure once stop signal N has arrived (a write
// the signal cut short); anything else thrown, its line and 1.
template <typename Work>
int runTool(std::string_view program, Work&& work, std::FILE* err) {
    try {
        work();
        return kExitDone;
    } catch (const UsageError& error) {
        return reportUsageError(program, error.what(), err);
    } catch (const Interrupted& stop) {
        return kExitSignalBase + stop.signalNumber;
    } catch (const std::exception& error) {
        if (StopSignals::received() != 0) {
            return kExitSignalBase + StopSignals::received();
        }
        return reportFailure(program, error.what(), err);
    }
}

}  // namespace tav0lin
