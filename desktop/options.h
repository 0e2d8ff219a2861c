#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/command_line.h"
#include "desktop/window_layout.h"
#include "machine/music_machine.h"

namespace tav0lin {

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
    // The music's level, 0..kMaxVolumePercent of the default.
    std::uint32_t volumePercent = kDefaultVolumePercent;
    // Prints running costs at exit.
    bool stats = false;
    // After Esc the window shows the farewell as a text screen until a key or a click.
    bool farewellScreen = false;
    // The board file; without one the usual places are looked in.
    std::optional<std::string> board;
    bool operator==(const Options&) const = default;
};

inline constexpr std::string_view kIntroName = "tav0lin";

// What the command line asks for. For kUsageError, `error` is the message, without the program
// name or a line end.
struct CommandLine {
    using Action = CommandAction;
    Action action = Action::kRun;
    Options options;
    std::string error;
};

// Reads the arguments after the program name with the programs' shared conventions (see
// readArguments), then the options' values in the order given: a usage error names the first
// argument that breaks the conventions, or else the first bad value.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);
CommandLine parseCommandLine(int argc, const char* const* argv);

std::string usageText();

// Answers --help, --version and usage errors and returns the exit status; nothing for a command
// line that runs the intro.
std::optional<int> answerWithoutRunning(const CommandLine& commandLine, std::FILE* err);

}  // namespace tav0lin
