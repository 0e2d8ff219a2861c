#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/command_line.h"
#include "door/pictures/graphics_tier.h"

namespace tav0lin::door {

inline constexpr std::string_view kDoorName = "tav0lin-door";
// A day: no logon intro runs longer.
inline constexpr std::uint32_t kMaxDoorSeconds = 24 * 60 * 60;
// The wait for a key after the farewell, so that a BBS that redraws its menu at once does not
// wipe it (--no-pause skips it).
inline constexpr std::chrono::seconds kFarewellPause{5};

struct DoorOptions {
    // DOOR32.SYS, which says how the caller is connected and how long they may stay.
    std::optional<std::string> dropFile;
    // The door speaks telnet itself on standard input and output.
    bool telnet = false;
    // How the picture is drawn: as given, or, with none given (auto), chosen from what the
    // terminal answers and, where it can, from the link.
    std::optional<GraphicsTier> graphics;
    // No sound, and no question about it, whatever the terminal plays.
    bool mute = false;
    std::optional<std::uint32_t> seconds;
    std::optional<std::uint16_t> seed;
    // The board file; without one the usual places are looked in.
    std::optional<std::string> board;
    // Where messages go instead of standard error; with a drop file and no --log, a file beside
    // it.
    std::optional<std::string> log;
    // No wait after the farewell (there is one by default with a drop file or --telnet, where a
    // BBS takes the screen back as soon as the door ends).
    bool noPause = false;
    bool operator==(const DoorOptions&) const = default;
};

struct DoorCommandLine {
    CommandAction action = CommandAction::kRun;
    DoorOptions options;
    std::string error;
};

// The shared conventions of readArguments, then the values in the order given.
DoorCommandLine parseDoorCommandLine(std::span<const std::string_view> arguments);

std::string doorUsageText();

// Every option the door takes, as the parser reads them (--help and --version aside).
std::span<const OptionRule> doorOptionRules();

// --help, --version and usage errors answered, with the exit status; nothing for a run.
std::optional<int> answerWithoutRunning(const DoorCommandLine& commandLine, std::FILE* err);

}  // namespace tav0lin::door
