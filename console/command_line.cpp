/*
 * Sorts a program's arguments into options and words by a table of rules, and gives programs a
 * common way to answer, complain and exit. Mistakes in the line's form are returned as an action
 * with a message, which answerWithoutRunning turns into output and an exit status; only the run
 * action lets the program go on. Checks on a single value or name come later and throw UsageError
 * instead. Options and words are views, so the argument text and the rules must outlive the
 * result.
 */
#include "console/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/console.h"

namespace tav0lin {

namespace {

// Starts from a fresh result, so nothing read before the mistake reaches the caller.
Arguments usageError(std::string message) {
    Arguments result;
    result.action = CommandAction::kUsageError;
    result.error = std::move(message);
    return result;
}

// The pointer leads into the caller's table; null means that no rule has this name.
const OptionRule* ruleFor(std::span<const OptionRule> rules, std::string_view name) {
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [name](const OptionRule& rule) { return rule.name == name; });
    return found == rules.end() ? nullptr : &*found;
}

}  // namespace

Arguments readArguments(std::span<const std::string_view> arguments,
                        std::span<const OptionRule> rules,
                        std::span<const std::string_view> wordNames) {
    Arguments result;
    // The header has no step because an option may consume two arguments, itself and its value.
    for (std::size_t next = 0; next < arguments.size();) {
        const std::string_view argument = arguments[next++];
        // "-" alone is a word, as it names standard output or a file where a word is a name.
        if (!argument.starts_with('-') || argument == "-") {
            // Checked before the word is stored, so words never outnumber wordNames; the lookup of
            // a missing word's name after the loop relies on the counts.
            if (result.words.size() == wordNames.size()) {
                return usageError("unexpected argument " + quoted(argument));
            }
            result.words.push_back(argument);
            continue;
        }
        std::string_view name = argument;
        std::optional<std::string_view> attached;
        // Only a long option is split, and at its first '=': --out=a=b gives --out and a=b, while
        // -x=1 is looked up whole. --seed= attaches an empty value, which differs from none, so
        // the next argument is not taken in its place.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const bool answer = name == "--help" || name == "-h" || name == "--version";
        const OptionRule* rule = ruleFor(rules, name);
        if (!answer && rule == nullptr) {
            return usageError("unknown option " + quoted(argument));
        }
        const bool takesValue = rule != nullptr && rule->takesValue;
        // Tested before the answers are given, so --help=1 is a usage error and not a request for
        // help.
        if (attached && !takesValue) {
            return usageError(std::string(name) + " takes no value");
        }
        // Returning here means that mistakes further right, or a missing word, do not keep the
        // user from the answer; mistakes further left have already been returned.
        if (answer) {
            result.action = name == "--version" ? CommandAction::kVersion : CommandAction::kHelp;
            return result;
        }
        if (std::any_of(result.options.begin(), result.options.end(),
                        [name](const GivenOption& given) { return given.name == name; })) {
            return usageError(std::string(name) + " is given more than once");
        }
        // The rule cannot be null here: unknown names and the answering options have both returned
        // above.
        GivenOption given{rule->name, {}};
        if (attached) {
            given.value = *attached;
        } else if (takesValue) {
            if (next == arguments.size()) {
                return usageError(std::string(name) + " needs a value");
            }
            given.value = arguments[next++];
        }
        result.options.push_back(given);
    }
    // With the names SCORE and OUT and one word given, the count 1 is also the index of the first
    // one missing, OUT.
    if (result.words.size() < wordNames.size()) {
        return usageError(std::string(wordNames[result.words.size()]) + " is required");
    }
    return result;
}

// Starting at 1 skips the program's name and also gives an empty list for an argc of 0.
std::vector<std::string_view> argumentsOf(int argc, const char* const* argv) {
    std::vector<std::string_view> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return arguments;
}

std::uint32_t readNumber(std::string_view what, std::string_view text, std::uint32_t min,
                         std::uint32_t max) {
    const auto value = wholeNumber(text, min, max);
    if (!value) {
        throw UsageError(std::string(what) + " takes a number " + std::to_string(min) + ".." +
                         std::to_string(max) + ", not " + quoted(text));
    }
    return *value;
}

std::string_view readName(std::string_view what, std::string_view text) {
    if (text.empty()) {
        throw UsageError(std::string(what) + " needs a name, not an empty one");
    }
    return text;
}

void writeStandardOutput(std::string_view text) {
    if (const int error = writeAll(STDOUT_FILENO, text)) {
        throw std::runtime_error(std::string("cannot write standard output: ") +
                                 std::strerror(error));
    }
}

std::string versionLine(std::string_view program) {
    // TAV0LIN_VERSION has to be a string literal, as it is joined to the space during compilation.
    return std::string(program) + " " TAV0LIN_VERSION;
}

int reportFailure(std::string_view program, std::string_view message, std::FILE* err) {
    const std::string shown = printable(message);
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(shown.size()), shown.data());
    return kExitFailure;
}

int reportUsageError(std::string_view program, std::string_view message, std::FILE* err) {
    const std::string shown = printable(message);
    std::fprintf(err, "%.*s: %.*s; see '%.*s --help'\n", static_cast<int>(program.size()),
                 program.data(), static_cast<int>(shown.size()), shown.data(),
                 static_cast<int>(program.size()), program.data());
    return kExitUsage;
}

std::optional<int> answerWithoutRunning(std::string_view program, std::string_view usage,
                                        CommandAction action, std::string_view error,
                                        std::FILE* err) {
    std::string answer;
    switch (action) {
        case CommandAction::kRun: return std::nullopt;
        case CommandAction::kUsageError: return reportUsageError(program, error, err);
        case CommandAction::kHelp: answer = usage; break;
        case CommandAction::kVersion: answer = versionLine(program) + "\n"; break;
    }
    // An answer that could not be written must not end in status 0, so the exception becomes a
    // reported failure here.
    try {
        writeStandardOutput(answer);
    } catch (const std::runtime_error& failure) {
        return reportFailure(program, failure.what(), err);
    }
    return kExitDone;
}

}  // namespace tav0lin
