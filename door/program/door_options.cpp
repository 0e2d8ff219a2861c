/*
 * Turns the door's arguments into a DoorCommandLine and builds the text for --help. readArguments
 * first splits the arguments by the table below; for a run, doorOptions then converts the values
 * and throws UsageError at one it refuses. parseDoorCommandLine catches that, so its caller gets
 * an action and a message rather than an exception. main hands the result to answerWithoutRunning
 * and uses the options only when that returns nothing.
 */
#include "door/program/door_options.h"

#include <vector>

#include "console/board_file.h"
#include "driver/picture.h"

namespace tav0lin::door {

namespace {

// Where the options' descriptions start in --help.
constexpr std::size_t kOptionColumn = 19;

// `true` marks the options whose value doorOptions reads. The names must match its comparisons
// letter for letter: a name added only here would reach no branch there and change nothing.
constexpr OptionRule kDoorOptions[] = {
    {"--dropfile", true}, {"--telnet"},        {"--graphics", true},
    {"--mute"},           {"--seconds", true}, {"--seed", true},
    {"--board", true},    {"--log", true},     {"--no-pause"},
};

// Takes the options in the order given, so of two bad values the first is reported. A field whose
// option is absent keeps its default, which for the optional ones means "not asked for".
DoorOptions doorOptions(const std::vector<GivenOption>& given) {
    DoorOptions options;
    for (const auto& [name, value] : given) {
        if (name == "--dropfile") {
            options.dropFile = std::string(readName(name, value));
        } else if (name == "--telnet") {
            options.telnet = true;
        } else if (name == "--graphics") {
            const auto tier = graphicsTierNamed(value);
            // The tier is empty both for "auto" and for an unknown name, so the text itself
            // decides: "auto" passes and leaves options.graphics empty, which main.cpp takes as
            // leave to choose from the terminal's answers.
            if (!tier && value != kAutoGraphicsName) {
                throw UsageError("--graphics takes " + std::string(kGraphicsNames) + ", not " +
                                 quoted(value));
            }
            options.graphics = tier;
        } else if (name == "--mute") {
            options.mute = true;
        } else if (name == "--seconds") {
            options.seconds = readNumber(name, value, 1, kMaxDoorSeconds);
        } else if (name == "--seed") {
            // The field holds 16 bits, so the cast keeps the number intact only while kMaxSeed is
            // at most 65535.
            options.seed = static_cast<std::uint16_t>(readNumber(name, value, 0, kMaxSeed));
        } else if (name == "--board") {
            options.board = std::string(readName(name, value));
        } else if (name == "--log") {
            options.log = std::string(readName(name, value));
        } else if (name == "--no-pause") {
            options.noPause = true;
        }
    }
    // Checked after the loop, so the order of the two options makes no difference.
    if (options.telnet && options.dropFile) {
        throw UsageError(
            "--telnet and --dropfile exclude each other: the drop file says how the "
            "caller is connected");
    }
    return options;
}

}  // namespace

// The span points into a constant array of static lifetime, so it may be kept for the whole run.
std::span<const OptionRule> doorOptionRules() {
    return kDoorOptions;
}

// The options are filled in only when the action is kRun; with any other action they stay at their
// defaults.
DoorCommandLine parseDoorCommandLine(std::span<const std::string_view> arguments) {
    const Arguments read = readArguments(arguments, kDoorOptions);
    DoorCommandLine result;
    result.action = read.action;
    result.error = read.error;
    if (read.action != CommandAction::kRun) {
        return result;
    }
    try {
        result.options = doorOptions(read.options);
    } catch (const UsageError& error) {
        // The exception left doorOptions before the assignment, so result.options is untouched.
        // The message is copied into result.error because the exception ends with this block.
        result.action = CommandAction::kUsageError;
        result.error = error.what();
    }
    return result;
}

// The limits and the length of the pause come from the constants, so 24 * 60 * 60 prints as
// "1..86400" and follows a change there. The defaults in the prose and the alignment are kept by
// hand: descriptions start after 19 characters, as in two spaces, "--dropfile PATH" (15) and two
// more, and kOptionColumn gives the --board lines the same column.
std::string doorUsageText() {
    return "usage: tav0lin-door [--dropfile PATH | --telnet] [--graphics MODE] [--mute] "
           "[--seconds T]\n"
           "                    [--seed N] [--board FILE] [--log FILE] [--no-pause]\n"
           "       tav0lin-door --help | --version\n"
           "\n"
           "The intro of the tav0lin bulletin-board system as a door: the plasma tunnel, the "
           "board's\n"
           "name and its captions in the caller's terminal. Esc ends it, and the terminal then "
           "shows\n"
           "the farewell text. The caller is on standard input and output. A SyncTERM that "
           "plays sound\n"
           "files hears the tune: it is made once into $XDG_CACHE_HOME/tav0lin (or "
           "~/.cache/tav0lin)\n"
           "and sent once into the terminal's own cache for the board.\n"
           "\n"
           "  --dropfile PATH  read DOOR32.SYS: comm type 0 (or the handle -1) is standard "
           "input\n"
           "                   and output, 2 a telnet socket whose descriptor is on line 2; the\n"
           "                   minutes left on line 9 bound the run, the node on line 11 is "
           "the\n"
           "                   farewell's\n"
           "  --telnet         speak telnet on standard input and output (behind a TCP "
           "listener)\n"
           "  --graphics MODE  auto (default: what the terminal answers it can do, and for JPEG "
           "XL\n"
           "                   the quality the link carries), jxl (JPEG XL, SyncTERM), "
           "jxl-lossless\n"
           "                   (exact JPEG XL), sixel, truecolor, 256 or 16 (colours of "
           "half-block\n"
           "                   text)\n"
           "  --mute           send no sound, whatever the terminal plays\n"
           "  --seconds T      end the intro after T seconds as Esc would, 1.." +
           std::to_string(kMaxDoorSeconds) +
           "\n"
           "  --seed N         noise seed for the backdrop, 0.." +
           std::to_string(kMaxSeed) + " (default: new on every run)\n" +
           boardOptionHelp(kOptionColumn) +
           "  --log FILE       append the door's messages to FILE, each stamped with the time "
           "and the\n"
           "                   node, with a start-up and an exit line for every call (default "
           "with\n"
           "                   --dropfile: tav0lin-door.log beside the drop file; otherwise "
           "standard\n"
           "                   error)\n"
           "  --no-pause       end at once after the farewell (by default a door started with\n"
           "                   --dropfile or --telnet waits for a key, " +
           std::to_string(kFarewellPause.count()) +
           " seconds at most, so the "
           "BBS\n"
           "                   does not clear the farewell at once)\n"
           "  -h, --help       show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "An option's value may also follow '=', as in --seconds=30; each option may be given "
           "once.\n"
           "\n"
           "Exit status: 0 done, also when the caller hung up or stopped answering; 1 a bad "
           "board file,\n"
           "a drop file or connection that cannot be used, or a farewell that could not be "
           "written;\n"
           "2 bad arguments.\n";
}

// The qualified name calls the shared function in the outer namespace, not this one. The help text
// is built on every call, even for a run.
std::optional<int> answerWithoutRunning(const DoorCommandLine& commandLine, std::FILE* err) {
    return tav0lin::answerWithoutRunning(kDoorName, doorUsageText(), commandLine.action,
                                         commandLine.error, err);
}

}  // namespace tav0lin::door
