#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/window_layout.h"

namespace tav0lin {

inline constexpr int kExitUsage = 2;

// A window side larger than any display's: X11 cannot address more than 32,767 pixels, and
// SDL's renderers refuse textures beyond 16,384.
inline constexpr int kLargestWindowSide = 16'384;

// How the intro starts; the defaults are what it does with no arguments.
struct Options {
    bool fullscreen = false;
    std::optional<WindowSize> window;
    // The backdrop's noise seed; without one a new seed comes from the clock on every run.
    std::optional<std::uint16_t> seed;
    // No sound device is opened; the music clock still runs.
    bool mute = false;
    // Prints running costs at exit.
    bool stats = false;
    bool operator==(const Options&) const = default;
};

// What the command line asks for. For kUsageError, `error` is the message, without the program
// name or a line end.
struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    Options options;
    std::string error;
};

// Reads the arguments after the program name, left to right: --help and --version answer at
// once, and the first bad argument is the one reported.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);
CommandLine parseCommandLine(int argc, const char* const* argv);

// "tav0lin 1.0.0", the project's version.
std::string_view versionLine();
std::string_view usageText();

// Answers --help, --version and usage errors on the given streams and returns the exit status;
// nothing for a command line that runs the intro.
std::optional<int> answerWithoutRunning(const CommandLine& commandLine, std::FILE* out,
                                        std::FILE* err);

// The one line for a usage problem found later (for example a window larger than the display),
// naming the problem and pointing at --help.
void reportUsageError(std::string_view message, std::FILE* err);

}  // namespace tav0lin
